/*
 * Re-keys the node, then puts the table into bootstrap, then logs the start.
 */
#include "net/bootstrap.h"

#include "net/node_table.h"
#include "net/udp_node.h"
#include "platform/log.h"

namespace olm {

void start_bootstrap(UdpNode& node, NodeTable& table) {
  node.rekey_all();
  table.start_bootstrap();
  log("Main", "Bootstrap started");
}

}  // namespace olm

// Start bootstrap (the menu command "&Bootstrap	Ctrl+B", and the first command after start-up):
// re-key the node, set the table's bootstrap and in-progress marks, and log it. From then on the
// table's maintenance tick asks every node in its buckets for the own identifier until the first
// NODES answer arrives.
#pragma once

namespace olm {

class NodeTable;
class UdpNode;

void start_bootstrap(UdpNode& node, NodeTable& table);

}  // namespace olm

// A thousand tables with handshakes under harder conditions: 5% loss, and 1% loss with a fifth of
// the nodes leaving just before the lookups and searches (see dht_simulation_check.h).
#include "dht_simulation_check.h"

namespace olm {
namespace {

TEST(DhtConditions, FivePercentLoss) { check_condition(Condition{"loss5", 0.05, 0}); }

TEST(DhtConditions, FifthOfTheNodesLeave) { check_condition(Condition{"churn20", 0.01, 0.2}); }

}  // namespace
}  // namespace olm

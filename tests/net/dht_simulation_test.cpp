// A thousand tables with handshakes and 1% loss: lookups and name searches succeed in time (see
// dht_simulation_check.h for the scenario and its thresholds; 5% loss and churn run in
// dht_conditions_slow_test).
#include "dht_simulation_check.h"

namespace olm {
namespace {

TEST(DhtSimulation, OnePercentLoss) { check_condition(Condition{"loss1", 0.01, 0}); }

}  // namespace
}  // namespace olm

// The secret store on the real desktop keyring (gnome-keyring on a private bus, see
// run_with_keyring.sh): a secret is stored, read back whole, replaced and forgotten; a buffer too
// small gets nothing.
#include <QTest>

#include "app/keychain_secret_store.h"

namespace olm {

class KeychainTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void secrets_round_trip_through_the_keyring() {
    KeychainSecretStore store("olm-telephone-test", std::chrono::seconds(20));
    QVERIFY(store.answers());
    const uint8_t secret[] = {'p', 'a', 's', 's', 0, 0xFF, 'x'};
    QVERIFY(store.put("remembered-password", secret, sizeof secret));
    uint8_t out[64] = {};
    QCOMPARE(store.get("remembered-password", out, sizeof out), sizeof secret);
    QVERIFY(std::equal(secret, secret + sizeof secret, out));
    QCOMPARE(store.get("remembered-password", out, 3), size_t(0));  // too small: nothing copied

    const uint8_t other[] = {'n', 'e', 'w'};
    QVERIFY(store.put("remembered-password", other, sizeof other));
    QCOMPARE(store.get("remembered-password", out, sizeof out), sizeof other);
    QVERIFY(store.erase("remembered-password"));
    QCOMPARE(store.get("remembered-password", out, sizeof out), size_t(0));
    QVERIFY(store.erase("remembered-password"));  // already gone counts as gone
  }
};

}  // namespace olm

QTEST_MAIN(olm::KeychainTest)
#include "keychain_keyring_gui_test.moc"

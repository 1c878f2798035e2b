/*
 * Stores, reads and erases named secrets in the desktop keyring through QtKeychain, one job per
 * call. Every operation goes through run(), which starts the job and blocks in a local event loop
 * until it finishes or the timeout expires. A timed-out job counts as a failure. answers() probes
 * the keyring once with a read and caches the result.
 */
#include "app/keychain_secret_store.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <qt6keychain/keychain.h>

#include "crypto/random_pool.h"

namespace olm {

namespace {

struct Outcome {
  bool finished = false;
  QKeychain::Error error = QKeychain::OtherError;
  QByteArray data;
};

void wipe(QByteArray& b) {
  if (!b.isEmpty()) fast_random_bytes(reinterpret_cast<uint8_t*>(b.data()), size_t(b.size()));
  b.clear();
}

// Starts the job (which deletes itself) and waits for it; a job still running at the time-out
// finishes later into the shared outcome, which nobody reads any more.
std::shared_ptr<Outcome> run(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  auto outcome = std::make_shared<Outcome>();
  QEventLoop loop;
  job->setAutoDelete(true);
  // The lambda holds the outcome by shared pointer, so a job that finishes after the timeout still
  // writes into a live object.
  QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* j) {
    outcome->finished = true;
    outcome->error = j->error();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) outcome->data = read->binaryData();
    loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  job->start();
  // A job that finishes during start() has already set the flag, so the loop is entered only when
  // waiting is still needed.
  if (!outcome->finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The job may outlive the loop; it must not call into it then.
  QObject::disconnect(job, nullptr, &loop, nullptr);
  return outcome;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

bool KeychainSecretStore::put(std::string_view name, const uint8_t* data, size_t len) {
  auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service_));
  job->setKey(QString::fromUtf8(name.data(), qsizetype(name.size())));
  QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(len));
  job->setBinaryData(bytes);
  // The job holds its own copy by now, so the local bytes are overwritten at once.
  wipe(bytes);
  auto outcome = run(job, timeout_);
  return outcome->finished && outcome->error == QKeychain::NoError;
}

size_t KeychainSecretStore::get(std::string_view name, uint8_t* dst, size_t capacity) {
  auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service_));
  job->setKey(QString::fromUtf8(name.data(), qsizetype(name.size())));
  auto outcome = run(job, timeout_);
  size_t n = 0;
  // A secret longer than capacity is not copied at all: the call returns 0, the same as a failure.
  if (outcome->finished && outcome->error == QKeychain::NoError && size_t(outcome->data.size()) <= capacity) {
    n = size_t(outcome->data.size());
    std::memcpy(dst, outcome->data.constData(), n);
  }
  // The read bytes are wiped whether or not they were copied out.
  wipe(outcome->data);
  return n;
}

bool KeychainSecretStore::erase(std::string_view name) {
  auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service_));
  job->setKey(QString::fromUtf8(name.data(), qsizetype(name.size())));
  auto outcome = run(job, timeout_);
  // An entry that was already absent counts as erased.
  return outcome->finished && (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
}

bool KeychainSecretStore::answers() {
  if (answers_ < 0) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service_));
    job->setKey(QStringLiteral("availability-probe"));
    auto outcome = run(job, timeout_);
    // The cached value becomes 0 or 1, so the probe runs on the first call only.
    answers_ = outcome->finished &&
               (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
  }
  return answers_ == 1;
}

}  // namespace olm

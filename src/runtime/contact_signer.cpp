/*
 * Starts one thread per signing request and gives each a shared done flag, so later requests can
 * join threads that have ended; join_all closes the owner and joins the rest outside the lock.
 */
#include "runtime/contact_signer.h"

#include <system_error>

namespace olm {

void ContactSigner::request() {
  std::lock_guard g(lock_);
  if (closed_) return;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  Worker w;
  try {
    // The flag is shared because the Worker moves into the list after the thread starts.
    w.thread = std::thread([sign = sign_, done = w.done] {
      sign();
      done->store(true);
    });
  } catch (const std::system_error&) {
    return;  // no thread to give: the signature is written again at shutdown
  }
  workers_.push_back(std::move(w));
}

void ContactSigner::join_all() {
  std::list<Worker> all;
  {
    std::lock_guard g(lock_);
    closed_ = true;
    all.swap(workers_);
  }
  for (Worker& w : all) w.thread.join();
}

}  // namespace olm

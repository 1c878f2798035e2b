// The owner of the contact-list signing threads: every change of the contact list starts one (they
// take the signing lock in turn), and shutdown joins them all before the secure area is released.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace olm {

class ContactSigner {
 public:
  // `sign` writes the signature once; it runs on a signing thread.
  explicit ContactSigner(std::function<void()> sign) : sign_(std::move(sign)) {}
  ~ContactSigner() { join_all(); }
  ContactSigner(const ContactSigner&) = delete;
  ContactSigner& operator=(const ContactSigner&) = delete;

  // Starts a signing thread (threads that have ended are joined first). Nothing after join_all.
  void request();
  // Waits for every signing thread; later requests start none.
  void join_all();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::function<void()> sign_;
  std::mutex lock_;  // guards workers_ and closed_; held alone
  std::list<Worker> workers_;
  bool closed_ = false;
};

}  // namespace olm

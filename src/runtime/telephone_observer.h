// What the assembled telephone tells its front end (the desktop shell or the headless peer). Every
// method is posted: the implementation queues it (arguments by value) and returns at once; the core
// never waits for a window. Start-up steps that belong to windows (the splash, the contact list, the
// list windows) are left to the front end through these calls, in the order of the start-up sequence.
#pragma once

#include "base/node_id.h"

namespace olm {

// 0 online, 1 away because the user was idle, 2 away because the user chose it.
enum class UserStatus : int { online = 0, idle_away = 1, away = 2 };

class TelephoneObserver {
 public:
  virtual ~TelephoneObserver() = default;

  // Start-up has begun: the About window may serve as a splash screen.
  virtual void startup_begun() {}
  // The settings file was missing and the user chose to generate a key file now.
  virtual void key_generation_wanted() {}
  // Start-up is complete: create the list windows (not shown) and close the splash.
  virtual void startup_finished() {}
  // The one-second refresh tick: refresh the contact list.
  virtual void refresh() {}
  // The user's status changed (title "OLM Telephone - online" / " - away"). `chosen`: by the Status
  // menu (its radio check follows), not by the idle check.
  virtual void status_changed(UserStatus status, bool chosen) {
    (void)status;
    (void)chosen;
  }
  // A user search found this node (the node table has been asked for it): select its row.
  virtual void peer_found(NodeId id) { (void)id; }
  // The program is to close (too many wrong passwords, or the node can receive no more).
  virtual void close_requested() {}
};

}  // namespace olm

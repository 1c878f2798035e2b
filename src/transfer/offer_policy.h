// What the program does with a new transfer the engine reports (TransferEvents::file_offer): show
// its window, refuse it at once, or receive it without asking.
#pragma once

#include <filesystem>

#include "transfer/transfer_engine.h"

namespace olm {

struct OfferRules {
  // "AcceptFileTransfer" (section "Privacy"): offers from peers outside the contact list are
  // shown too; when false they are refused.
  bool accept_from_strangers = true;
  // "AutoReceiveFiles" (section "Files"): offers that are not refused are received at once into
  // `folder`, under a free name (an existing file is never replaced).
  bool auto_receive = false;
  std::filesystem::path folder;  // "FileTransferPath"
};

enum class OfferAction { show, refuse, receive };

// Files the user sends are always shown; an incoming offer from a stranger is refused unless the
// rules accept strangers; the rest is received at once or shown.
OfferAction decide_offer(const OfferRules& rules, bool incoming, bool from_contact);

// Carries out the decision for `offer`: refuse logs "File transfer is cancelled"; receive accepts
// into default_save_path(folder, offered name). Returns what was decided (show: the caller opens
// the window; a receive whose file cannot be created leaves the offer waiting, as after a failed
// Save As).
OfferAction handle_offer(TransferEngine& engine, const TransferOffer& offer, const OfferRules& rules,
                         bool from_contact);

}  // namespace olm

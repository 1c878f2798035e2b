/*
 * Checks host-name syntax and resolves one A record through c-ares, driving a private channel with
 * poll until the callback marks the query done or a deadline passes. The callback writes into a
 * QueryResult on the caller's stack; destroying the channel before returning makes any
 * still-pending callback run while that result exists.
 */
#include "net/dns_resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace olm {

bool valid_host_name(std::string_view host) {
  // A single trailing dot is dropped first, so "example.com." is checked as "example.com".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '.') {
      // A dot with an empty label before it fails, as in ".a" or "a..b".
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  // The last label must be non-empty, so a name ending in two dots fails.
  return label > 0;
}

namespace {

struct QueryResult {
  bool done = false;
  std::optional<uint32_t> address;
};

void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* r = static_cast<QueryResult*>(arg);
  r->done = true;
  // done is set even on failure, so the wait loop stops as soon as c-ares reports any outcome.
  if (status != ARES_SUCCESS || !abuf) return;
  struct ares_addrttl addrs[8];
  int n = 8;
  if (ares_parse_a_reply(abuf, alen, nullptr, addrs, &n) != ARES_SUCCESS || n < 1) return;
  // Only the first of up to eight parsed addresses is used, converted from network to host order.
  r->address = ntohl(addrs[0].ipaddr.s_addr);
}

}  // namespace

CaresResolver::CaresResolver(std::string servers, int timeout_ms, int tries)
    : servers_(std::move(servers)), timeout_ms_(timeout_ms), tries_(tries) {
  static std::once_flag once;
  // ares_library_init runs once per process, whatever the number of resolver objects.
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

std::optional<uint32_t> CaresResolver::resolve_a(std::string_view host) {
  if (!valid_host_name(host)) return std::nullopt;
  const std::string name(host);
  ares_channel ch = nullptr;
  struct ares_options opts;
  std::memset(&opts, 0, sizeof opts);
  char lookups[] = "b";  // DNS only, never the hosts file
  opts.lookups = lookups;
  opts.timeout = timeout_ms_;
  opts.tries = tries_;
  // NOSEARCH stops search-domain suffixes from being appended to the name.
  opts.flags = ARES_FLAG_NOSEARCH;
  if (ares_init_options(&ch, &opts, ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS) !=
      ARES_SUCCESS)
    return std::nullopt;
  if (!servers_.empty() && ares_set_servers_ports_csv(ch, servers_.c_str()) != ARES_SUCCESS) {
    ares_destroy(ch);
    return std::nullopt;
  }
  QueryResult result;
  ares_query(ch, name.c_str(), ns_c_in, ns_t_a, on_answer, &result);
  // c-ares gives up after its own time-outs; the deadline only guards against a stuck channel.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(timeout_ms_) * (tries_ + 1) + 1000);
  while (!result.done && std::chrono::steady_clock::now() < deadline) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t nfds = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short ev = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
      if (!ev) continue;
      fds[nfds++] = pollfd{socks[i], ev, 0};
    }
    struct timeval tv;
    struct timeval* tvp = ares_timeout(ch, nullptr, &tv);
    // Each poll waits at most 100 ms, or less when c-ares' next time-out is sooner.
    int wait_ms = tvp ? int(tvp->tv_sec * 1000 + tvp->tv_usec / 1000) : 100;
    if (wait_ms > 100) wait_ms = 100;
    if (nfds == 0) {
      // With no sockets, BAD for both lets c-ares handle its time-outs.
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      if (!result.done) poll(nullptr, 0, wait_ms);
      continue;
    }
    poll(fds, nfds, wait_ms);
    bool any = false;
    for (nfds_t i = 0; i < nfds; ++i) {
      if (!fds[i].revents) continue;
      any = true;
      // POLLERR and POLLHUP are passed as readable so that c-ares sees the error when it reads.
      ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_process_fd(ch, r, w);
    }
    if (!any) ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
  }
  ares_destroy(ch);  // cancels a query still pending; its callback runs now
  return result.address;
}

}  // namespace olm

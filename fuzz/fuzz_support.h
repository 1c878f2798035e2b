// Helpers shared by the fuzz targets and the seed generator: a scratch folder, real key pairs,
// the record reader that splits one input into several messages, and an in-memory datagram
// network behind SocketFactory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "identity/key_pair.h"
#include "net/node_credentials.h"
#include "net/udp_socket.h"

// Stops the program with a message when a checked property does not hold (a finding).
#define FUZZ_CHECK(cond)                                                                      \
  do {                                                                                        \
    if (!(cond)) ::olm::fuzz::check_failed(#cond, __FILE__, __LINE__);                        \
  } while (0)

namespace olm::fuzz {

[[noreturn]] void check_failed(const char* what, const char* file, int line);

inline constexpr char kPassword[] = "fuzz password";

// The content whose signature file the signature target checks (and make_seeds signs).
inline constexpr char kSignedContent[] = "<?xml version=\"1.0\"?>\n<likes>\n</likes>\n";

// The key block of the secured-payload target (and of its seeds).
inline constexpr uint32_t kSecuredKeyBlock[18] = {
    0x01234567, 0x89ABCDEF, 0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0, 0x11111111, 0x22222222, 0x33333333,
    0x44444444, 0x55555555, 0x66666666, 0x77777777, 0x88888888, 0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};

// A folder of this process under the temporary folder, removed when the process ends.
const std::filesystem::path& scratch_folder();
// Writes bytes to scratch_folder()/name and returns the path.
std::filesystem::path write_scratch(const std::string& name, const uint8_t* data, size_t size);
std::vector<uint8_t> read_whole(const std::filesystem::path& path);

// A key pair of a user of that name, protected by kPassword; made once per name and process.
const KeyPair& key_pair(const std::u16string& name);

class Credentials : public NodeCredentials {
 public:
  explicit Credentials(const KeyPair& key) : key_(key) {}
  bool key_pair(KeyPair& out) override {
    out = key_;
    return true;
  }
  size_t password(uint8_t* out, size_t capacity) override;

 private:
  const KeyPair& key_;
};

// An input as a sequence of records: kind (1 byte), length (2 bytes, least significant first),
// then that many bytes (fewer when the input ends).
struct Record {
  uint8_t kind = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};
std::vector<Record> split_records(const uint8_t* data, size_t size);
void append_record(std::vector<uint8_t>& out, uint8_t kind, const std::vector<uint8_t>& bytes);

// Datagrams between sockets of one process: a socket bound to port P receives what is sent to any
// address at port P. Tests and fuzz targets can inject datagrams and wait until a socket's owner
// has taken everything queued for it and is waiting again.
class MemoryNetwork : public SocketFactory {
 public:
  std::unique_ptr<DatagramSocket> create() override;

  void inject(uint16_t to_port, uint32_t from_ip, uint16_t from_port, const uint8_t* data, size_t size);
  // True once the socket at `port` has an empty queue and its owner waits in receive().
  bool wait_idle(uint16_t port, int timeout_ms = 5000);

 private:
  class Socket;
  struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t ip;
    uint16_t port;
  };
  struct Endpoint {
    std::deque<Datagram> queue;
    bool waiting = false;
  };
  void deliver(uint16_t to_port, Datagram d);

  std::mutex m_;
  std::condition_variable cv_;
  std::map<uint16_t, Endpoint> ports_;
  uint16_t next_port_ = 20000;
};

}  // namespace olm::fuzz

#include "store/stored_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "store/stored_time.h"
#include "support/temp_folder.h"

namespace olm {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

// Fixture folder: the "store" subfolder of the OLM_TEST_DATA build define, holding likes.xml and
// downloads.xml.
const std::filesystem::path kData = std::filesystem::path(OLM_TEST_DATA) / "store";

// Only word 7 of the eight is set, so ids made from different numbers differ in their last word
// alone.
NodeId id_of(uint32_t last) {
  NodeId id;
  id.w[7] = last;
  return id;
}

PeerAddress address(uint32_t last, uint32_t ip = 0x0A000001, uint16_t port = 31265) {
  return PeerAddress{id_of(last), ip, port};
}

// Copies the contacts while the lock is held, so the assertions work on a snapshot that outlives
// the lock.
std::vector<Contact> contacts(StoredLists& lists) {
  return lists.with_lock([](StoredLists::Lists& l) { return std::vector<Contact>(l.contacts.begin(), l.contacts.end()); });
}

// The layout (declaration, root on its own line, body, closing root) is also used to build the
// expected saved text, so it must match what save writes byte for byte.
std::string xml(const std::string& root, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<" + root + ">\n" + body + "</" + root + ">\n";
}

// Besides the round trip, this checks that the saved file gets permission bits 0600 (owner read
// and write only), and that escaped characters and a character outside the BMP survive.
TEST(Contacts, FixtureLoadsAndSavesBackByteForByte) {
  TempFolder tmp;
  StoredLists lists;
  ASSERT_TRUE(lists.load_contacts(kData / "likes.xml"));
  auto c = contacts(lists);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].address.ip, 0xC0A80114u);
  EXPECT_EQ(c[0].address.port, 31265);
  EXPECT_EQ(c[0].address.id.w[0], 0x0123ABCDu);
  EXPECT_EQ(c[0].name, u"Alice");
  EXPECT_EQ(c[0].announced_name, u"alice@home");
  EXPECT_EQ(c[0].trust, 1);
  EXPECT_FALSE(c[1].name.has_value());
  EXPECT_EQ(c[1].trust, 0);
  EXPECT_EQ(c[2].name, u"Tom & Jerry <3 \"Zo\u00EB\" \U0001F600");
  EXPECT_EQ(c[2].announced_name, u"") << "an empty attribute is an empty name, not an absent one";

  const auto out = tmp / "likes.xml";
  ASSERT_TRUE(lists.save_contacts(out));
  EXPECT_EQ(read_text(out), read_text(kData / "likes.xml"));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Among the node elements, a second node with an id already held ("second") is dropped. Elements
// with another name ("user", and "Node", which differs only in case) are skipped, as is loose
// text. The two nodes without an id both have an empty id, so only the first of them is kept.
// Attributes are read leniently: "1.2.3" leaves ip at 0, "77x" gives port 77, and the unknown
// "colour" is ignored.
TEST(Contacts, LoadKeepsTheFirstOfEachIdAndSkipsOtherElements) {
  TempFolder tmp;
  const auto file = tmp / "likes.xml";
  write_text(file, xml("likes",
                       "\t<node id=\"00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000001\" name=\"first\" />\n"
                       "\t<user id=\"00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000009\" />\n"
                       "\t<node id=\"00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000001\" name=\"second\" />\n"
                       "\t<Node id=\"00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000008\" />\n"
                       "\t<node name=\"no id\" ip=\"1.2.3\" port=\"77x\" colour=\"red\" />\n"
                       "\t<node name=\"no id either\" />\n"
                       "\ttext between\n"));
  StoredLists lists;
  ASSERT_TRUE(lists.load_contacts(file));
  auto c = contacts(lists);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].name, u"first");
  EXPECT_EQ(c[1].name, u"no id");
  EXPECT_TRUE(c[1].address.id.empty());
  EXPECT_EQ(c[1].address.ip, 0u) << "an address with three numbers stays 0";
  EXPECT_EQ(c[1].address.port, 77);

  // Load adds to what is there: the same file again adds nothing.
  ASSERT_TRUE(lists.load_contacts(file));
  EXPECT_EQ(contacts(lists).size(), 2u);
}

// Each case gets its own id from ++n; the second loop resets n so it rebuilds the same ids in the
// same order. "on" and the empty value both read as untrusted.
TEST(Contacts, TrustReadsLikeXmlBooleans) {
  TempFolder tmp;
  const auto file = tmp / "likes.xml";
  struct Case {
    const char* value;
    uint8_t trust;
  } cases[] = {{"true", 1}, {"1", 1}, {"t", 1}, {"True", 1}, {"yes", 1}, {"Y", 1},
               {"false", 0}, {"0", 0}, {"no", 0}, {"", 0},   {"on", 0}};
  std::string body;
  uint32_t n = 0;
  for (const Case& c : cases)
    body += "\t<node id=\"" + id_of(++n).text() + "\" trust=\"" + c.value + "\" />\n";
  write_text(file, xml("likes", body));
  StoredLists lists;
  ASSERT_TRUE(lists.load_contacts(file));
  n = 0;
  for (const Case& c : cases) EXPECT_EQ(lists.trust_of(id_of(++n)), c.trust) << c.value;
}

// A missing file and unbalanced XML both return false. A file with another root ("users") returns
// true but adds nothing. A 9000-character name is dropped while its node is still added. The
// contact added first survives all four loads, so the list ends with two entries.
TEST(Contacts, MissingOrMalformedFilesLeaveTheListUnchanged) {
  TempFolder tmp;
  StoredLists lists;
  lists.add_contact(address(1), u"kept", std::nullopt, 1);
  EXPECT_FALSE(lists.load_contacts(tmp / "none.xml"));
  write_text(tmp / "bad.xml", "<likes><node id=\"1\"></likes>");
  EXPECT_FALSE(lists.load_contacts(tmp / "bad.xml"));
  write_text(tmp / "other.xml", xml("users", "\t<node id=\"00000002\" />\n"));
  EXPECT_TRUE(lists.load_contacts(tmp / "other.xml"));
  write_text(tmp / "long.xml", xml("likes", "\t<node id=\"" + id_of(3).text() + "\" name=\"" + std::string(9000, 'n') + "\" />\n"));
  EXPECT_TRUE(lists.load_contacts(tmp / "long.xml"));
  auto c = contacts(lists);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].name, u"kept");
  EXPECT_FALSE(c[1].name.has_value()) << "an overlong name is ignored";
}

// add_contact refuses an id already held even when the ip differs, set_trust reports false for an
// unknown id, trust_of gives 0 for one, and remove_contact ignores one. The saved element shows
// the attribute order ip, port, id, name, name_original (the announced name), trust, with trust
// written as "false" after clear_all_trust.
TEST(Contacts, ChangesInPlaceAndSaveAndSign) {
  TempFolder tmp;
  StoredLists lists;
  EXPECT_TRUE(lists.add_contact(address(1), u"one", u"One", 0));
  EXPECT_TRUE(lists.add_contact(address(2), std::nullopt, u"Two", 1));
  EXPECT_FALSE(lists.add_contact(address(1, 0x7F000001), u"again", std::nullopt, 1));
  EXPECT_TRUE(lists.set_trust(id_of(1), 1));
  EXPECT_FALSE(lists.set_trust(id_of(9), 1));
  EXPECT_TRUE(lists.rename_contact(id_of(2), u"renamed"));
  EXPECT_EQ(lists.trust_of(id_of(1)), 1);
  EXPECT_EQ(lists.trust_of(id_of(9)), 0);
  lists.clear_all_trust();
  EXPECT_EQ(lists.trust_of(id_of(1)), 0);
  EXPECT_EQ(lists.trust_of(id_of(2)), 0);
  lists.remove_contact(id_of(9));
  lists.remove_contact(id_of(1));
  ASSERT_TRUE(lists.find_contact(id_of(2)));
  EXPECT_EQ(lists.find_contact(id_of(2))->name, u"renamed");
  EXPECT_FALSE(lists.find_contact(id_of(1)));

  int signed_count = 0;
  lists.set_contacts_signer([&] { ++signed_count; });
  const auto file = tmp / "likes.xml";
  ASSERT_TRUE(lists.save_and_sign(file));
  EXPECT_EQ(signed_count, 1);
  EXPECT_EQ(read_text(file),
            xml("likes", "\t<node ip=\"10.0.0.1\" port=\"31265\" id=\"" + id_of(2).text() +
                             "\" name=\"renamed\" name_original=\"Two\" trust=\"false\" />\n"));
  // A file that cannot be written is still signed (the signature covers what the file holds).
  EXPECT_FALSE(lists.save_and_sign(tmp / "missing" / "likes.xml"));
  EXPECT_EQ(signed_count, 2);

  lists.remove_contact(id_of(2));
  ASSERT_TRUE(lists.save_contacts(file));
  // With no contacts left, the root is written as a single self-closing element.
  EXPECT_EQ(read_text(file), "<?xml version=\"1.0\"?>\n<likes />\n");
}

// download_at returns an empty result past the end (index 3 of 3). Absent user and path attributes
// stay absent rather than becoming empty.
TEST(Downloads, FixtureLoadsAndSavesBackByteForByte) {
  TempFolder tmp;
  StoredLists lists;
  ASSERT_TRUE(lists.load_downloads(kData / "downloads.xml"));
  ASSERT_EQ(lists.download_count(), 3u);
  auto first = lists.download_at(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->time, file_time_from_unix(1357387200));  // 5 January 2013, 12:00:00 UTC
  EXPECT_EQ(first->path, u"/home/user/Downloads/r\u00E9sum\u00E9.pdf");
  EXPECT_EQ(first->user, u"Alice");
  EXPECT_EQ(first->sender.ip, 0xCB007107u);
  EXPECT_FALSE(lists.download_at(1)->user.has_value());
  EXPECT_FALSE(lists.download_at(2)->path.has_value());
  EXPECT_FALSE(lists.download_at(3));

  const auto out = tmp / "downloads.xml";
  ASSERT_TRUE(lists.save_downloads(out));
  EXPECT_EQ(read_text(out), read_text(kData / "downloads.xml"));
}

// entry() builds one file element and leaves out the time attribute when given nullptr. The
// rejected times (30 February, hour 24, a four-digit year, none at all) are replaced by the load
// time. The stray <other /> element is skipped, which leaves five records.
TEST(Downloads, InvalidTimesGetTheCurrentTimeAndGoToTheTop) {
  TempFolder tmp;
  const auto file = tmp / "downloads.xml";
  auto entry = [](const char* name, const char* time) {
    return std::string("\t<file ip=\"1.2.3.4\" port=\"1\" id=\"1\" name=\"") + name + "\"" +
           (time ? std::string(" time=\"") + time + "\"" : std::string()) + " />\n";
  };
  write_text(file, xml("downloads", entry("valid", "13/01/05 12:00:00") + entry("feb30", "13/02/30 10:00:00") +
                                        entry("hour24", "13/01/01 24:00:00") + entry("year4", "2013/01/05 12:00:00") +
                                        entry("none", nullptr) + "\t<other />\n"));
  const uint64_t before = file_time_now();
  StoredLists lists;
  ASSERT_TRUE(lists.load_downloads(file));
  const uint64_t after = file_time_now();
  ASSERT_EQ(lists.download_count(), 5u);
  // Each rejected time went to the head in turn, so the last of them is first.
  const char16_t* order[] = {u"none", u"year4", u"hour24", u"feb30", u"valid"};
  for (size_t i = 0; i < 5; ++i) {
    auto r = lists.download_at(i);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, order[i]);
    // Index 4 is the one valid record, which keeps its parsed time instead of the load time.
    if (i < 4) {
      EXPECT_GE(r->time, before);
      EXPECT_LE(r->time, after);
    }
  }
  EXPECT_EQ(lists.download_at(4)->time, parse_stored_time("13/01/05 12:00:00"));
}

// Both removals on the empty list do nothing. A time of 0 stands for now and puts the record at
// the head, while the records given times stay here in the order added (/old, then /older).
TEST(Downloads, AddRemoveAndRemoveAll) {
  StoredLists lists;
  lists.remove_all_downloads();  // empty: nothing happens
  lists.remove_download_at(0);
  lists.add_download(address(1), u"/old", u"u", file_time_from_unix(1000));
  lists.add_download(address(2), u"/older", std::nullopt, file_time_from_unix(500));
  const uint64_t before = file_time_now();
  lists.add_download(address(3), u"/new", std::nullopt, 0);
  ASSERT_EQ(lists.download_count(), 3u);
  EXPECT_EQ(lists.download_at(0)->path, u"/new");
  EXPECT_GE(lists.download_at(0)->time, before);
  EXPECT_EQ(lists.download_at(1)->path, u"/old");
  EXPECT_EQ(lists.download_at(2)->path, u"/older");
  // An index past the end (3 of 3) is ignored.
  lists.remove_download_at(3);
  EXPECT_EQ(lists.download_count(), 3u);
  lists.remove_download_at(1);
  EXPECT_EQ(lists.download_at(1)->path, u"/older");
  lists.remove_all_downloads();
  EXPECT_EQ(lists.download_count(), 0u);
}

// Loading fills the list with times falling from 100000. When the list is full, a record with a
// given time that is older than all of them is left out. A record with time 0 goes to the head and
// pushes out the oldest. The last record then being the one with i = 9998 shows that the i = 9999
// record was removed, which makes kMaxDownloads 10000.
TEST(Downloads, AFullListKeepsTheNewestRecords) {
  StoredLists lists;
  for (size_t i = 0; i < StoredLists::kMaxDownloads; ++i)
    lists.add_download(address(1), u"/loaded" + std::u16string(1, char16_t(u'a' + i % 26)), std::nullopt,
                       file_time_from_unix(int64_t(100000 - i)));
  lists.add_download(address(1), u"/too-old", std::nullopt, file_time_from_unix(1));  // loading: left out
  EXPECT_EQ(lists.download_count(), StoredLists::kMaxDownloads);
  EXPECT_NE(lists.download_at(StoredLists::kMaxDownloads - 1)->path, u"/too-old");
  lists.add_download(address(2), u"/new", std::nullopt, 0);  // received: the oldest goes
  EXPECT_EQ(lists.download_count(), StoredLists::kMaxDownloads);
  EXPECT_EQ(lists.download_at(0)->path, u"/new");
  EXPECT_EQ(lists.download_at(StoredLists::kMaxDownloads - 1)->time, file_time_from_unix(100000 - 9998));
}

// Four threads each use 200 distinct ids (t * 1000 + i). Every id adds a contact, a download and a
// node cache entry, and the odd i remove their contact again. That leaves 4 * 100 = 400 contacts,
// 800 downloads and 800 cache entries. The last with_lock returns a value, so it exercises
// with_lock as a reader.
TEST(StoredListsLock, ConcurrentChangesAndReaders) {
  StoredLists lists;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&lists, t] {
      for (uint32_t i = 0; i < 200; ++i) {
        uint32_t n = t * 1000 + i;
        lists.add_contact(address(n), std::nullopt, u"x", 0);
        lists.set_trust(id_of(n), 1);
        lists.add_download(address(n), std::nullopt, std::nullopt, 0);
        lists.with_lock([](StoredLists::Lists& l) { l.node_cache.push_back(NodeCacheRecord{}); });
        if (i % 2) lists.remove_contact(id_of(n));
        lists.with_lock([](StoredLists::Lists& l) {
          size_t trusted = 0;
          for (const Contact& c : l.contacts) trusted += c.trust;
          return trusted;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(contacts(lists).size(), 400u);
  EXPECT_EQ(lists.download_count(), 800u);
  EXPECT_EQ(lists.with_lock([](StoredLists::Lists& l) { return l.node_cache.size(); }), 800u);
}

}  // namespace
}  // namespace olm

/*
 * Exercises the key store file through both of its ways in: the FileKeyStore object and the
 * FederationKeyManager functions that take a path. Many tests change the file through one and read
 * it back through the other, so both must agree on format and locking. Changes wait for a lock
 * file beside the store and either replace the content whole or leave it as it was, while reads do
 * not wait. Further tests cover what Prepare creates and clears away at the start.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "common/Files.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// A missing file gives a marker instead of an exception, so a comparison with earlier content
// fails plainly if the store has vanished.
std::string ReadFile(const fs::path& path) { return Files::ReadAll(path).value_or("<missing>"); }

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Counts from midnight on 1 March 2025 UTC, in seconds plus ticks of 100 ns.
UtcTime At(int seconds, int ticks = 0) {
  return UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + std::chrono::seconds(seconds) + Ticks(ticks);
}

// The path is taken from the scratch folder and the store from the path, so the order of these
// members matters. Making the store writes no file; a test starts with an empty folder.
class KeyStoreTest : public ::testing::Test {
 protected:
  fs::path LockFile() const { return scratch.Path() / "federation_keys.json.lock"; }

  ScratchDirectory scratch;
  fs::path path = scratch.Path() / "federation_keys.json";
  FileKeyStore store{path};
};

TEST_F(KeyStoreTest, WritesTheExactKeyStoreForm) {
  FederationKeysDocument document;
  document.Appliance.ApplianceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Holds a two-byte UTF-8 character, quotes and a four-byte character. The writer escapes all
  // that is not ASCII, and the last one, U+1F600, needs the surrogate pair D83D DE00.
  document.Appliance.Description = "Caf\xC3\xA9 \"quoted\" \xF0\x9F\x98\x80";
  document.Appliance.Website = std::nullopt;
  ShardCredential shard;
  shard.ShardName = "Alpha";
  shard.SecretKey = "AB";
  // 36630 s is 10:10:30 and 5000000 ticks are half a second. The text ends in "30.5Z", without
  // trailing zeros.
  shard.LastHeartbeatUtc = At(36630, 5000000);
  shard.LastLoadPercent = 42;
  shard.CurrentPlayers = 65535;
  document.Shards.Set("alpha", shard);
  document.Appliance.LastUpdatedUtc = At(0);

  const std::string expected =
      "{\r\n"
      "  \"Appliance\": {\r\n"
      "    \"ApplianceId\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\r\n"
      "    \"ApplianceName\": \"Corvith Login Appliance\",\r\n"
      "    \"Description\": \"Caf\\u00E9 \\\"quoted\\\" \\uD83D\\uDE00\",\r\n"
      "    \"Website\": null,\r\n"
      "    \"Discord\": \"\",\r\n"
      "    \"PublishDirectory\": false,\r\n"
      "    \"LastUpdatedUtc\": \"2025-03-01T00:00:00Z\",\r\n"
      "    \"PublicHost\": \"\"\r\n"
      "  },\r\n"
      "  \"Shards\": {\r\n"
      "    \"alpha\": {\r\n"
      "      \"ShardName\": \"Alpha\",\r\n"
      "      \"Description\": \"\",\r\n"
      "      \"Website\": \"\",\r\n"
      "      \"Discord\": \"\",\r\n"
      "      \"Era\": \"\",\r\n"
      "      \"Ruleset\": \"\",\r\n"
      "      \"PublishDirectory\": true,\r\n"
      "      \"SecretKey\": \"AB\",\r\n"
      "      \"EmulatorType\": \"SharedDotNet\",\r\n"
      "      \"PublicIp\": \"\",\r\n"
      "      \"LoginPort\": 2593,\r\n"
      "      \"GamePort\": 2593,\r\n"
      "      \"Enabled\": true,\r\n"
      "      \"LastHeartbeatUtc\": \"2025-03-01T10:10:30.5Z\",\r\n"
      "      \"LastLoadPercent\": 42,\r\n"
      "      \"CurrentPlayers\": 65535\r\n"
      "    }\r\n"
      "  }\r\n"
      "}";
  EXPECT_EQ(FederationKeyManager::Serialize(document), expected);

  // Reading the text back gives the same document, and writing it again the same bytes.
  EXPECT_EQ(FederationKeyManager::Serialize(FederationKeyManager::Deserialize(expected)), expected);
  // An empty map stays on one line as {} and does not open a block.
  EXPECT_NE(FederationKeyManager::Serialize(FederationKeysDocument{}).find("\"Shards\": {}\r\n}"), std::string::npos);
}

TEST_F(KeyStoreTest, TolerantReadMatchesNamesIgnoringCaseAndKeepsDefaults) {
  // Starts with a UTF-8 byte order mark, which the reader must skip, and has an unknown member
  // with nested values, which it must pass over whole.
  WriteFile(path,
            "\xEF\xBB\xBF{ \"appliance\": { \"APPLIANCENAME\": \"Mine\", \"Unknown\": [1, {\"x\": null}] },\n"
            "  \"shards\": { \"Beta\": { \"shardname\": \"Beta Shard\", \"Description\": null,"
            " \"lastHeartbeatUtc\": \"2025-03-01T10:20:30.1234567+01:00\" } } }");
  const auto document = FederationKeyManager::Load(path);
  EXPECT_EQ(document.Appliance.ApplianceName, "Mine");
  EXPECT_EQ(document.Appliance.ApplianceId->size(), 36u);
  const ShardCredential* beta = document.Shards.Find("BETA");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->ShardName, "Beta Shard");
  // An explicit null clears the field, while the fields absent from the text keep their defaults.
  EXPECT_EQ(beta->Description, std::nullopt);
  EXPECT_TRUE(beta->Enabled);
  EXPECT_EQ(beta->EmulatorType, "SharedDotNet");
  EXPECT_EQ(beta->LoginPort, 2593);
  // The offset is taken off: 10:20:30 at +01:00 is 09:20:30 UTC, which is 33630 s after midnight.
  // All seven decimals survive, since a tick is the seventh.
  EXPECT_EQ(beta->LastHeartbeatUtc, At(33630, 1234567));
}

TEST_F(KeyStoreTest, StrictReadRefusesBrokenDocumentsAndLeavesTheFileAlone) {
  // Each entry breaks one rule: cut-off or foreign text, a value of the wrong type or out of range
  // (256 does not fit in a byte), a trailing comma, a comment, or a root that is not an object.
  const char* broken[] = {
      "",
      "{\"Appliance\": {",
      "not json",
      "{\"Shards\": {\"a\": {\"LoginPort\": \"2593\"}}}",
      "{\"Shards\": {\"a\": {\"LastLoadPercent\": 256}}}",
      "{\"Shards\": {\"a\": {\"CurrentPlayers\": -1}}}",
      "{\"Shards\": {\"a\": {\"LoginPort\": 2593.5}}}",
      "{\"Shards\": {\"a\": {\"Enabled\": 1}}}",
      "{\"Shards\": {\"a\": {\"ShardName\": 5}}}",
      "{\"Shards\": {\"a\": {\"LastHeartbeatUtc\": \"yesterday\"}}}",
      "{\"Shards\": {},}",
      "// comment\n{}",
      "[]",
  };
  for (const char* content : broken) {
    WriteFile(path, content);
    EXPECT_THROW(FederationKeyManager::Load(path), std::runtime_error) << content;
    // A change has to read the store first, so it must fail here too. Going on from an empty
    // document would replace every shard in the file.
    EXPECT_THROW(store.AddOrRotateShard("a", "A"), std::runtime_error) << content;
    EXPECT_THROW(FederationKeyManager::RecordHeartbeat(path, "a", At(0), 1, 1), std::runtime_error) << content;
    EXPECT_EQ(ReadFile(path), content);
  }
}

TEST_F(KeyStoreTest, MissingFileOrNullGivesAFreshDocumentWithoutWriting) {
  const auto first = FederationKeyManager::Load(path);
  const auto second = FederationKeyManager::Load(path);
  EXPECT_TRUE(first.Shards.empty());
  EXPECT_EQ(first.Appliance.ApplianceName, "Corvith Login Appliance");
  // With no file each load makes up a new id, so the id is lasting only once something has been
  // written.
  EXPECT_NE(first.Appliance.ApplianceId, second.Appliance.ApplianceId);
  EXPECT_FALSE(fs::exists(path));
  // A bare null counts as no document at all, unlike the empty text and the array refused above.
  WriteFile(path, "null");
  EXPECT_TRUE(FederationKeyManager::Load(path).Shards.empty());
}

TEST_F(KeyStoreTest, ShardLifecycleIgnoresTheCaseOfIds) {
  const std::string key = store.AddOrRotateShard("Alpha", "Alpha Shard");
  // 64 upper-case hex digits stand for 32 bytes.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{64}")));
  struct stat status{};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The file holds the shards' secrets, so only its owner may read or write it.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  EXPECT_TRUE(store.RevokeShard("ALPHA"));
  auto shard = store.GetShard("alpha");
  ASSERT_TRUE(shard);
  EXPECT_FALSE(shard->Enabled);
  EXPECT_EQ(shard->SecretKey, key);

  // Adding an id that is already there keeps its secret, takes the new name and enables the shard
  // again.
  EXPECT_EQ(store.AddOrRotateShard("ALPHA", "Renamed"), key);
  shard = store.GetShard("alpha");
  EXPECT_TRUE(shard->Enabled);
  EXPECT_EQ(shard->ShardName, "Renamed");
  // The id keeps the spelling it was first added with, whatever case later calls use.
  EXPECT_EQ(FederationKeyManager::Load(path).Shards.begin()->first, "Alpha");

  ShardMetadata metadata;
  metadata.Description = "Desc";
  metadata.PublicIp = "1.2.3.4";
  metadata.LoginPort = 3000;
  metadata.GamePort = 3001;
  // Only four fields are set, and the others read as their defaults afterwards. The secret is not
  // part of the metadata and must survive.
  EXPECT_TRUE(store.UpdateShardMetadata("aLpHa", metadata));
  shard = store.GetShard("alpha");
  EXPECT_EQ(shard->Description, "Desc");
  EXPECT_EQ(shard->Website, "");
  EXPECT_EQ(shard->EmulatorType, "SharedDotNet");
  EXPECT_EQ(shard->LoginPort, 3000);
  EXPECT_EQ(shard->SecretKey, key);

  EXPECT_TRUE(store.RestoreShard("alpha"));
  EXPECT_TRUE(store.DeleteShard("ALPHA"));
  EXPECT_FALSE(store.GetShard("alpha"));
}

TEST_F(KeyStoreTest, OperationsOnAbsentShardsWriteNothing) {
  store.AddOrRotateShard("alpha", "Alpha");
  // The whole text is compared at the end, so even a fresh LastUpdatedUtc would show that
  // something was written.
  const std::string before = ReadFile(path);
  FederationKeyManager::RecordHeartbeat(path, "ghost", At(0), 1, 2);
  EXPECT_FALSE(store.RevokeShard("ghost"));
  EXPECT_FALSE(store.RestoreShard("ghost"));
  EXPECT_FALSE(store.DeleteShard("ghost"));
  EXPECT_FALSE(store.UpdateShardMetadata("ghost", {}));
  EXPECT_FALSE(store.GetShard("ghost"));
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(KeyStoreTest, ChangesStampTheApplianceAndKeepEachOther) {
  store.AddOrRotateShard("a", "A");
  const auto stamped = FederationKeyManager::Load(path).Appliance.LastUpdatedUtc;
  FederationKeyManager::RecordHeartbeat(path, "A", At(100), 7, 9);
  const auto document = FederationKeyManager::Load(path);
  // Two changes may fall on the same instant, so an equal stamp passes; it just may not go back.
  EXPECT_GE(document.Appliance.LastUpdatedUtc, stamped);
  EXPECT_EQ(document.Shards.Find("a")->LastHeartbeatUtc, At(100));
  EXPECT_EQ(document.Shards.Find("a")->LastLoadPercent, 7);
  EXPECT_EQ(document.Shards.Find("a")->CurrentPlayers, 9);

  // Concurrent heartbeats and additions never lose one another's changes.
  std::vector<std::thread> writers;
  // Each change rewrites the whole file. If two read the same old document, the later write would
  // drop the other's shard; the nine at the end are "a" and s0 to s7.
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      store.AddOrRotateShard("s" + std::to_string(i), "S");
      FederationKeyManager::RecordHeartbeat(path, "a", At(200 + i), static_cast<std::uint8_t>(i), 1);
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(FederationKeyManager::Load(path).Shards.size(), 9u);
}

TEST_F(KeyStoreTest, HeartbeatsWrittenTogetherEachLandInTheirOwnFile) {
  const auto other = scratch.Path() / "other.json";
  constexpr int kShards = 24;
  for (int i = 0; i < kShards; ++i) {
    // Even numbers go to the fixture's store and odd ones to the other file, 12 shards in each.
    FileKeyStore(i % 2 ? other : path).AddOrRotateShard("s" + std::to_string(i), "S");
  }
  std::vector<std::thread> shards;
  for (int i = 0; i < kShards; ++i)
    shards.emplace_back([&, i] {
      for (int beat = 0; beat < 5; ++beat) {
        // One thread sends all the beats of its shard, so their order is fixed and the last one,
        // beat 4 at At(1004), must be what remains. The load is the shard's number, which would
        // expose a heartbeat landing on the wrong shard.
        FederationKeyManager::RecordHeartbeat(i % 2 ? other : path, "s" + std::to_string(i), At(1000 + beat),
                                              static_cast<std::uint8_t>(i), static_cast<std::uint16_t>(beat));
      }
    });
  for (auto& shard : shards) shard.join();
  for (int i = 0; i < kShards; ++i) {
    const auto document = FederationKeyManager::Load(i % 2 ? other : path);
    const ShardCredential* shard = document.Shards.Find("s" + std::to_string(i));
    ASSERT_NE(shard, nullptr);
    EXPECT_EQ(shard->LastLoadPercent, i);
    EXPECT_EQ(shard->CurrentPlayers, 4);
    EXPECT_EQ(shard->LastHeartbeatUtc, At(1004));
    EXPECT_EQ(document.Shards.size(), static_cast<std::size_t>(kShards / 2));
  }
}

TEST_F(KeyStoreTest, AFullDiskLeavesTheOldFileAndNoPartialFile) {
  store.AddOrRotateShard("a", "A");
  const std::string before = ReadFile(path);
  // A file-size limit makes writes fail the way a full disk does, even for root.
  signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal would end
  // the whole test process.
  rlimit original{};
  getrlimit(RLIMIT_FSIZE, &original);
  rlimit small = original;
  // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
  // again. 64 bytes is less than any store document needs.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(store.AddOrRotateShard("b", "B"), std::system_error);
  EXPECT_THROW(FederationKeyManager::RecordHeartbeat(path, "a", At(5), 1, 1), std::system_error);
  // The limit holds for the whole process, so it must be lifted before other tests write. The
  // checks in between are EXPECT, which do not return early on failure and so cannot skip this
  // line.
  setrlimit(RLIMIT_FSIZE, &original);
  EXPECT_EQ(ReadFile(path), before);
  // Nothing but the store itself and the lock file that serialises its writers.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch.Path())) {
    if (entry.path() != LockFile()) names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"federation_keys.json"});
}

// Another process (here: another open file description, which flock treats alike) holding the store's
// lock file keeps every change waiting, heartbeats included, until it lets go; reads go on meanwhile.
TEST_F(KeyStoreTest, ChangesWaitWhileAnotherProcessHoldsTheStoresLockFile) {
  store.AddOrRotateShard("a", "A");
  // The first change creates the lock file and leaves it in place, open to its owner alone.
  EXPECT_EQ(fs::status(LockFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const int lock = open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::atomic<int> finished = 0;
  std::vector<std::thread> changes;
  changes.emplace_back([&] {
    store.AddOrRotateShard("b", "B");
    ++finished;
  });
  changes.emplace_back([&] {
    FederationKeyManager::RecordHeartbeat(path, "a", At(7), 1, 1);
    ++finished;
  });
  changes.emplace_back([&] {
    store.RevokeShard("a");
    ++finished;
  });
  // Gives the three changes time to reach the lock. A slow machine can only make this check
  // weaker, not make it fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(finished, 0);
  // Readers see the content from before the waiting changes: "a" is still enabled and "b" is not
  // there yet.
  EXPECT_TRUE(store.GetShard("a")->Enabled);
  EXPECT_FALSE(store.GetShard("b"));
  // Closing the only descriptor of this open file releases its flock.
  close(lock);
  for (auto& change : changes) change.join();
  // The changes may get the lock in any order. Revoking and the heartbeat touch different fields
  // of "a", so both results must be there either way.
  const auto document = FederationKeyManager::Load(path);
  EXPECT_FALSE(document.Shards.Find("a")->Enabled);
  EXPECT_EQ(document.Shards.Find("a")->LastHeartbeatUtc, At(7));
  EXPECT_TRUE(document.Shards.Find("b"));
}

TEST_F(KeyStoreTest, AMissingFolderFailsWithoutPartialFile) {
  const fs::path missing = scratch.Path() / "missing" / "keys.json";
  // The store does not create its parent folder; the change fails and leaves nothing behind.
  EXPECT_THROW(FileKeyStore(missing).AddOrRotateShard("a", "A"), std::system_error);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST(FileKeyStorePrepareTest, CreatesTheKeyStoreOnlyWhenMissing) {
  ScratchDirectory scratch;
  const std::string file = (scratch.Path() / "keys.json").string();

  ::testing::internal::CaptureStdout();
  FileKeyStore(file).Prepare();
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(),
            "[Registry] Created empty JSON key store at '" + file + "'\n");
  const auto document = FederationKeyManager::Load(file);
  EXPECT_TRUE(document.Shards.empty());

  // A new document gets a new random id, so equal bytes show that the second Prepare did not write
  // the store afresh.
  const auto bytes = Files::ReadAll(file);
  ::testing::internal::CaptureStdout();
  FileKeyStore(file).Prepare();
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(), "");
  EXPECT_EQ(Files::ReadAll(file), bytes);
}

// Only files named exactly as a replacement of this store names its temporary file go.
TEST(FileKeyStorePrepareTest, RemovesTheTemporaryFilesAnInterruptedWriteLeftAndNothingElse) {
  ScratchDirectory scratch;
  const std::string file = (scratch.Path() / "keys.json").string();
  FileKeyStore store(file);
  store.AddOrRotateShard("alpha", "Alpha");
  // A temporary name is a dot, the store's file name, another dot and exactly six letters or
  // digits.
  const std::vector<std::string> leftovers = {".keys.json.Ab3xY9", ".keys.json.000000"};
  // Near misses: five or seven characters, a hyphen, no leading dot, another store's name. In
  // ".keys.json.lock.A" the ending "lock.A" does have six characters, but one of them is a dot.
  const std::vector<std::string> others = {
      ".keys.json.Ab3xY",  ".keys.json.Ab3xY9z", ".keys.json.Ab-xY9", "keys.json.Ab3xY9", ".other.json.Ab3xY9",
      ".keys.json.lock.A", "keys.json.lock",     "notes.txt"};
  for (const auto& name : leftovers) std::ofstream(scratch.Path() / name) << "{\"Shards\": {}}";
  for (const auto& name : others) std::ofstream(scratch.Path() / name) << "x";
  // "Folder" fits the six-letter pattern, so this entry is spared only because it is a directory.
  std::filesystem::create_directory(scratch.Path() / ".keys.json.Folder");

  ::testing::internal::CaptureStdout();
  store.Prepare();
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(),
            "[Registry] Removed 2 temporary key-store file(s) left beside '" + file +
                "' by an interrupted write\n");
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(scratch.Path() / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(scratch.Path() / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / ".keys.json.Folder"));
  EXPECT_TRUE(store.GetShard("alpha"));
}


}  // namespace
}  // namespace corvith

// The updater against a real loopback release feed, with a key pair made here: a good signature
// installs into a temporary copy of an executable; every kind of bad download is refused and
// leaves that copy exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "shell/minisign.h"
#include "shell/updater.h"
#include "shell/updater_service.h"
#include "support/loopback_server.h"
#include "support/minisign_fixture.h"
#include "support/test_env.h"

namespace dm::shell {
namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, which is
// why SetUp asserts that the build it reads is not empty.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names are sorted so that comparisons with a fixed list do not depend on directory iteration
// order. The tests use it to show that nothing besides the target is left in its folder.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// --- minisign ---------------------------------------------------------------------------------

TEST(Minisign, KeyTextFormsAgree) {
  // The key pair comes from the fixture. The public key must parse to the same key and key id in
  // three forms: bare text, a whole key file, and the second line of that file.
  test::MinisignKey key;
  const std::string text = key.public_key_text();
  EXPECT_EQ(text.size(), 152u);  // the length build settings carry
  const auto from_text = minisign::parse_public_key(text);
  const auto from_file = minisign::parse_public_key(key.public_key_file());
  const std::string file = key.public_key_file();
  // The part after the first newline is the key line alone, without the comment line that comes
  // before it.
  const std::string line = file.substr(file.find('\n') + 1);
  const auto from_line = minisign::parse_public_key(line);
  EXPECT_EQ(from_text.key, from_file.key);
  EXPECT_EQ(from_text.key, from_line.key);
  EXPECT_EQ(minisign::key_id_text(from_text.key_id), key.key_id_hex());

  // Each of these inputs must throw minisign::Error rather than give a key: empty text, text that
  // is not base64, base64 of a whole key file, and base64 of 42 repeated bytes.
  for (const std::string& bad : std::vector<std::string>{
           "", "not base64 at all!", test::base64("untrusted comment: x\nAAAA\n"), test::base64(std::string(42, 'x'))})
    EXPECT_THROW(minisign::parse_public_key(bad), minisign::Error) << bad;
}

TEST(Minisign, VerifiesOnlyTheSignedBytesWithTheSigningKey) {
  test::MinisignKey key, other;
  // The newline and control bytes make verification run over raw binary data, not only printable
  // text.
  const std::string data = "the build\n\x01\x02\x03";
  const auto pk = minisign::parse_public_key(key.public_key_text());

  // Both must verify: the prehashed form (true) given as text, and the legacy form (false) given
  // as a signature file.
  EXPECT_NO_THROW(minisign::verify(pk, minisign::parse_signature(key.signature_text(data, true)), data));
  EXPECT_NO_THROW(minisign::verify(pk, minisign::parse_signature(key.signature_file(data, false)), data));

  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    const char* expected;
  };
  // The 14-character replacement has the same length, so only the trusted comment's content
  // changes. Its global signature then no longer matches.
  std::string tampered_comment = key.signature_file(data);
  tampered_comment.replace(tampered_comment.find("file:dunmarrow"), 14, "file:other-one");
  // The expected value is a substring of the error message, so the wording can grow without
  // breaking the test.
  const std::vector<Case> cases = {
      {"changed byte", key.signature_text(data), "the build\n\x01\x02\x04", "signature verification failed"},
      {"truncated", key.signature_text(data), data.substr(0, data.size() - 1), "signature verification failed"},
      {"legacy over other bytes", key.signature_file(data, false), "x", "signature verification failed"},
      {"other key", other.signature_text(data), data, "another key"},
      {"trusted comment edited", tampered_comment, data, "trusted comment"},
  };
  // A verify call that returns counts as the failure. ADD_FAILURE records it and keeps looping
  // through the rest of the cases.
  for (const auto& c : cases) {
    try {
      minisign::verify(pk, minisign::parse_signature(c.signature), c.data);
      ADD_FAILURE() << c.what << ": verified";
    } catch (const minisign::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // parse_signature must reject empty text, plain garbage, base64 of a signature file with
  // unusable lines, and a public key file passed in as a signature.
  for (const std::string& bad :
       std::vector<std::string>{"", "garbage", test::base64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
                                key.public_key_file()})
    EXPECT_THROW(minisign::parse_signature(bad), minisign::Error);
}

// --- versions ---------------------------------------------------------------------------------

TEST(UpdaterVersions, CompareAsSemanticVersions) {
  // sign is -1, 0 or 1. Only the sign of compare_versions is checked, not its size.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // The cases follow semantic versioning. A leading v is ignored, and fields compare as numbers
  // (10 > 9). A prerelease ranks below its release. Numeric prerelease parts compare as numbers (2
  // < 11), and an alphanumeric part outranks a numeric one. A longer prerelease with an equal
  // prefix ranks higher. Build metadata after + is ignored.
  for (const Case& c : std::vector<Case>{{"2.1.0", "2.1.0", 0},
                                         {"v2.1.0", "2.1.0", 0},
                                         {"2.10.0", "2.9.9", 1},
                                         {"2.1.0", "2.1.1", -1},
                                         {"3.0.0-beta.1", "3.0.0", -1},
                                         {"3.0.0-beta.2", "3.0.0-beta.11", -1},
                                         {"3.0.0-alpha", "3.0.0-1", 1},
                                         {"3.0.0-rc.1", "3.0.0-rc.1.1", -1},
                                         {"2.1.0+build5", "2.1.0", 0}}) {
    const int got = compare_versions(c.a, c.b);
    // (got > 0) - (got < 0) folds any integer to -1, 0 or 1. For example, got = 7 gives 1 - 0 = 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // These are rejected: missing fields, a non-numeric field, a leading zero, an empty prerelease,
  // an empty prerelease part, and a fourth field.
  for (const char* bad : {"", "2", "2.1", "2.1.x", "02.1.0", "2.1.0-", "2.1.0-a..b", "2.1.0.4"})
    EXPECT_THROW(compare_versions(bad, "1.0.0"), UpdaterError) << bad;
}

// --- the feed ---------------------------------------------------------------------------------

class UpdaterFeed : public ::testing::Test {
 protected:
  // The installed app starts as a copy of /bin/true and the offered build is /bin/echo. After an
  // install, running the target shows which program is really there.
  void SetUp() override {
    build_ = slurp("/bin/echo");  // the "new build": a different, working executable
    ASSERT_FALSE(build_.empty());
    // The target sits alone in its own subfolder, so any file left beside it by a download or
    // install can be seen.
    target_ = dir_.path() / "app" / "dunmarrow";
    std::filesystem::create_directories(target_.parent_path());
    std::filesystem::copy_file("/bin/true", target_);
    std::filesystem::permissions(target_, std::filesystem::perms(0755));
    // original_ is read after the copy and the chmod. expect_untouched compares against it.
    original_ = slurp(target_);
    // The default feed offers 2.2.0 with a correct signature. config() reports 2.1.0 as current,
    // so a check finds an update.
    set_manifest(manifest("2.2.0", "/build", key_.signature_text(build_)));
  }

  // The platforms key must equal the config's target, and url points at a route on this test's
  // loopback server.
  Json manifest(const std::string& version, const std::string& path, const std::string& signature) {
    Json m = {{"version", version},
              {"notes", "Faster start"},
              {"pub_date", "2025-03-01T12:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", server_.base() + path}, {"signature", signature}}}}}};
    return m;
  }
  // Handler threads of the server read manifest_text_, so it is written under the same mutex they
  // lock.
  void set_manifest(const Json& m) {
    std::lock_guard lock(mutex_);
    manifest_text_ = dump_json(m);
  }

  UpdaterConfig config() const {
    // The fields are endpoint, pubkey, current version and target. The loopback feed here is plain
    // http and is accepted. The "plain http elsewhere" case shows that a non-loopback http
    // endpoint is refused.
    return UpdaterConfig{server_.base() + "/api/releases/stable", key_.public_key_text(), "2.1.0", "linux-x86_64"};
  }

  // Both the bytes and the folder listing must be unchanged: no partial download, temporary file
  // or backup may remain.
  void expect_untouched() {
    EXPECT_EQ(slurp(target_), original_);
    EXPECT_EQ(folder_entries(target_.parent_path()), std::vector<std::string>{"dunmarrow"});
  }

  test::TempDir dir_;
  test::MinisignKey key_;
  std::string build_, original_;
  std::filesystem::path target_;
  std::mutex mutex_;
  std::string manifest_text_;
  // With 200 the handler sends the manifest. With any other status it sends no body.
  int feed_status_ = 200;
  // server_ is declared after every member its handlers read, so that state is constructed before
  // the server exists.
  test::LoopbackServer server_{[this](httplib::Server& s, test::LoopbackServer&) {
    s.Get("/api/releases/stable", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = feed_status_;
      if (feed_status_ == 200) res.set_content(manifest_text_, "application/json");
    });
    s.Get("/build", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(build_, "application/octet-stream");
    });
    // Declares the full length, sends half, then drops the connection.
    s.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
      // The declared length is the full build, but the provider writes half and returns false. The
      // client therefore sees a body shorter than its Content-Length.
      res.set_content_provider(build_.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(build_.data(), build_.size() / 2);
                                 return false;
                               });
    });
    // A complete response holding only the first part of the build.
    s.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
      // Here the Content-Length matches the shortened body, so the transfer itself succeeds. Only
      // the signature check can catch the missing 4096 bytes.
      res.set_content(build_.substr(0, build_.size() - 4096), "application/octet-stream");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  }};
};

// to_json adds current_version from the config and carries pub_date as date.
TEST_F(UpdaterFeed, OffersOnlyNewerBuilds) {
  auto offer = check_for_update(config());
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "2.2.0");
  EXPECT_EQ(offer->to_json(), Json::parse(R"({"version":"2.2.0","current_version":"2.1.0","notes":"Faster start",
                                              "date":"2025-03-01T12:00:00Z"})"));
  // Equal, older, and v-prefixed older versions all give no offer.
  for (const char* version : {"2.1.0", "2.0.9", "v1.0.0"}) {
    set_manifest(manifest(version, "/build", key_.signature_text(build_)));
    EXPECT_FALSE(check_for_update(config())) << version;
  }
  // A 204 with no body means no update, not an error.
  feed_status_ = 204;
  EXPECT_FALSE(check_for_update(config()));
}

TEST_F(UpdaterFeed, CheckFailuresSayWhy) {
  struct Case {
    const char* what;
    std::function<void(UpdaterConfig&)> change;
    std::string expected;
  };
  // An empty endpoint and an empty key give the same message. A target missing from platforms is
  // named in the error. A closed loopback port must give the reach failure.
  const std::vector<Case> cases = {
      {"no feed", [](UpdaterConfig& c) { c.endpoint.clear(); }, "no update source is configured"},
      {"no key", [](UpdaterConfig& c) { c.pubkey.clear(); }, "no update source is configured"},
      {"plain http elsewhere", [](UpdaterConfig& c) { c.endpoint = "http://updates.invalid/api/releases/stable"; },
       "must be an https address"},
      {"no build for this platform", [](UpdaterConfig& c) { c.target = "linux-riscv64"; },
       "has no build for linux-riscv64"},
      {"feed down",
       [](UpdaterConfig& c) { c.endpoint = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()); },
       "could not reach the release feed"},
  };
  for (const auto& c : cases) {
    UpdaterConfig cfg = config();
    c.change(cfg);
    try {
      check_for_update(cfg);
      ADD_FAILURE() << c.what;
    } catch (const UpdaterError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // For an error status, the message must be exactly the status code with its reason phrase. The
  // inner catch checks that and then rethrows so that EXPECT_THROW also sees the exception.
  feed_status_ = 500;
  EXPECT_THROW(
      {
        try {
          check_for_update(config());
        } catch (const UpdaterError& e) {
          EXPECT_STREQ(e.what(), "the release feed answered 500 Internal Server Error");
          throw;
        }
      },
      UpdaterError);
  feed_status_ = 200;
  {
    std::lock_guard lock(mutex_);
    // A 200 whose body is not JSON must still end in UpdaterError.
    manifest_text_ = "<html>maintenance</html>";
  }
  EXPECT_THROW(check_for_update(config()), UpdaterError);
}

TEST_F(UpdaterFeed, GoodSignatureInstallsAndTheNewBuildRuns) {
  // Both signature algorithms are covered: prehashed text, and the legacy signature file passed as
  // base64. So the manifest's signature field takes either form.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    // Each pass resets the target with mode 0750. That differs from SetUp's 0755, so the later
    // check proves that the installed file keeps the mode of the file it replaced.
    std::filesystem::remove(target_);
    std::filesystem::copy_file("/bin/true", target_);
    std::filesystem::permissions(target_, std::filesystem::perms(0750));
    set_manifest(manifest("2.2.0", "/build",
                          prehashed ? key_.signature_text(build_) : test::base64(key_.signature_file(build_, false))));

    UpdaterService service(config(), target_);
    // The check must find the 2.2.0 offer before install is called.
    ASSERT_TRUE(service.check());
    service.install();

    EXPECT_EQ(slurp(target_), build_);
    EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0750));
    EXPECT_EQ(folder_entries(target_.parent_path()), std::vector<std::string>{"dunmarrow"});
    // The replaced file is the new executable: echo, not true.
    FILE* run = ::popen((target_.string() + " installed-ok").c_str(), "r");
    ASSERT_NE(run, nullptr);
    // The 64 bytes hold "installed-ok\n" with room to spare.
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, run), nullptr);
    ::pclose(run);
    EXPECT_STREQ(line, "installed-ok\n");
  }
}

TEST_F(UpdaterFeed, BadDownloadsAreRefusedAndNothingIsReplaced) {
  test::MinisignKey stranger;
  std::string edited_comment = key_.signature_file(build_);
  // This is the same 14-character edit as in the Minisign test. It is base64-encoded in the case
  // list because the manifest takes that form.
  edited_comment.replace(edited_comment.find("file:dunmarrow"), 14, "file:dunmarrox");
  struct Case {
    const char* what;
    std::string path;
    std::string signature;
    std::string expected;
  };
  // An empty signature stands for an unsigned update. "served short" is caught by the signature,
  // while a cut connection is caught by the download itself. A missing file must report the
  // server's status and reason.
  const std::vector<Case> cases = {
      {"unsigned", "/build", "", "the update is not signed"},
      {"signed by another key", "/build", stranger.signature_text(build_), "another key"},
      {"signature of other bytes", "/build", key_.signature_text(build_ + "x"), "signature does not verify"},
      {"trusted comment edited", "/build", test::base64(edited_comment), "trusted comment"},
      {"garbage signature", "/build", "bm90IGEgc2lnbmF0dXJl", "signature is unusable"},
      {"connection cut mid-download", "/cut", key_.signature_text(build_), "the download"},
      {"served short", "/short", key_.signature_text(build_), "signature does not verify"},
      {"download missing", "/gone", key_.signature_text(build_), "the download failed: 404 Not Found"},
  };
  // Each case gets a fresh service and a new manifest. After each refusal, the target and its
  // folder must be exactly as before.
  for (const auto& c : cases) {
    set_manifest(manifest("2.2.0", c.path, c.signature));
    UpdaterService service(config(), target_);
    try {
      service.install();
      ADD_FAILURE() << c.what << ": installed";
    } catch (const UpdaterError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
    }
    expect_untouched();
  }
}

TEST_F(UpdaterFeed, OversizedDownloadIsRefused) {
  UpdaterConfig cfg = config();
  // The limit is one byte below the build's size, so a download of the whole build goes over it by
  // one byte.
  cfg.max_download_bytes = build_.size() - 1;
  UpdaterService service(cfg, target_);
  try {
    service.install();
    ADD_FAILURE() << "installed";
  } catch (const UpdaterError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
  }
  expect_untouched();
}

TEST_F(UpdaterFeed, NoOfferMeansNothingToInstall) {
  // The feed offers the current version, so check reports nothing. install then throws this exact
  // message.
  set_manifest(manifest("2.1.0", "/build", key_.signature_text(build_)));
  UpdaterService service(config(), target_);
  EXPECT_FALSE(service.check());
  try {
    service.install();
    ADD_FAILURE() << "installed";
  } catch (const UpdaterError& e) {
    EXPECT_STREQ(e.what(), "no update is available");
  }
  expect_untouched();
}

}  // namespace
}  // namespace dm::shell

// The update check against loopback HTTP and HTTPS servers serving version files signed at test
// time: the day rule, the version order, the installer's local name, the server certificate
// checks, and what is (never) offered.
#include "operations/update_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/signed_update.h"
#include "support/test_certificates.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdateCheckTest, DueDaysAndVersionOrder) {
  const uint32_t today = 20000;
  // The first argument is the stored day, the second is today. A gap of two days is too short and
  // three is enough: with today at 20000, 19998 gives no check and 19997 gives one.
  EXPECT_FALSE(IsUpdateCheckDue(today - 2, today, false));
  EXPECT_TRUE(IsUpdateCheckDue(today - 3, today, false));
  // The never-remind bit shares one number with the day, so it has to win over any gap: day 19970
  // is thirty days back and still not due. The last argument set to true overrides the bit, as the
  // next line shows.
  EXPECT_FALSE(IsUpdateCheckDue(kNeverRemindBit | (today - 30), today, false));
  EXPECT_TRUE(IsUpdateCheckDue(kNeverRemindBit, today, true));
  // With one argument the comparison is against the program's own version. Absent parts count as
  // zero, so 1.0.0 equals 1.0, while 1.0.1 is newer. Text that is not purely numeric, or empty,
  // must never lead to an offer.
  const struct {
    std::u16string_view number;
    bool newer;
  } versions[] = {{u"1.0", false}, {u"1.0.0", false}, {u"1.01", true}, {u"2.0", true}, {u"0.9", false},
                  {u"1.10", true}, {u"1.0.1", true}, {u"1.0a", false}, {u"", false}};
  for (const auto& v : versions) EXPECT_EQ(IsNewerVersion(v.number), v.newer) << platform::Utf16ToUtf8(v.number);
  // Parts compare as numbers: 10 is above 9, although as plain text "1.10" would sort before
  // "1.9".
  EXPECT_TRUE(IsNewerVersion(u"1.10", u"1.9"));
}

TEST(UpdateCheckTest, InstallerNameKeepsToTheUpgradeFolder) {
  // The name is what follows the last slash or backslash, without leading dots. The query has to
  // go before that slash is looked for, or "x.run?u=/etc/passwd#f" would give "passwd". An empty
  // name means the address yields no usable file name.
  const struct {
    const char* url;
    const char* name;
  } cases[] = {{"https://h/dl/setup-2.0.run", "setup-2.0.run"}, {"https://h/dl/../x", "x"}, {"https://h/..", ""},
               {"https://h/a\\..\\..\\evil", "evil"}, {"https://h/dl/", ""}, {"https://h/x.run?u=/etc/passwd#f", "x.run"},
               {"https://h/....//..x", "x"}, {"https://h/.hidden", "hidden"}};
  for (const auto& c : cases) EXPECT_EQ(InstallerFileName(c.url), c.name) << c.url;
  // An address without a scheme gets https, and its trailing slash is not doubled. A scheme that
  // is written out stays, which lets the tests below use plain HTTP on loopback.
  EXPECT_EQ(VersionFileUrl("updates.example/"), "https://updates.example/velmorabinder.ini");
  EXPECT_EQ(VersionFileUrl("http://127.0.0.1:8080"), "http://127.0.0.1:8080/velmorabinder.ini");
}

class UpdateServerTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on without a server.
  void SetUp() override {
    fs::create_directories(served_);
    ASSERT_TRUE(server_.running());
  }

  // Describes and signs the given installer bytes, with an address on this same server. Tests
  // write the served installer themselves, so the two can be made to differ.
  VersionInfo Publish(const std::string& number, const std::string& installer, const std::string& urlPath) {
    return signer_.Publish(served_, number, installer, server_.url() + urlPath);
  }

  UpdateCheckResult Check(bool fetch = true) { return RunUpdateCheck(server_.url(), signer_.publicKeyHex, upgrade_.string(), fetch); }

  // Members are built in this order and destroyed in reverse: the paths derive from root_, and the
  // server takes served_, so root_ must come first and go last.
  testsupport::TempDir root_;
  fs::path served_ = root_.path() / "served";
  fs::path upgrade_ = root_.path() / "cache" / "Upgrade";
  testsupport::LoopbackServer server_{served_};
  testsupport::UpdateSigner signer_;
};

TEST_F(UpdateServerTest, VerifiedInstallerIsFetchedOnceAndReused) {
  const std::string installer = testsupport::MakeFileContents("installer", 50000);
  fs::create_directories(served_ / "dl");
  testsupport::WriteFileBytes(served_ / "dl" / "setup-2.0.run", installer);
  Publish("2.0", installer, "/dl/setup-2.0.run");
  UpdateCheckResult result = Check();
  ASSERT_EQ(result.outcome, UpdateOutcome::kNewer);
  EXPECT_EQ(result.installerPath, (upgrade_ / "setup-2.0.run").string());
  EXPECT_EQ(testsupport::ReadFileBytes(result.installerPath), installer);
  // False stands for a check the user did not ask for; a newer version is announced even then.
  EXPECT_NE(platform::Utf16ToUtf8(UpdateOfferText(result, false)).find("New Version: 2.0"), std::string::npos);

  // The copy already there matches: it is kept, not fetched again (the server now has other bytes).
  testsupport::WriteFileBytes(served_ / "dl" / "setup-2.0.run", testsupport::MakeFileContents("other", 50000));
  result = Check();
  EXPECT_EQ(result.installerPath, (upgrade_ / "setup-2.0.run").string());
  EXPECT_EQ(testsupport::ReadFileBytes(result.installerPath), installer);
  // A check the user asked for fetches no installer.
  fs::remove(upgrade_ / "setup-2.0.run");
  EXPECT_EQ(Check(false).installerPath, "");
}

TEST_F(UpdateServerTest, NothingUnsignedOrChangedIsOffered) {
  const std::string installer = testsupport::MakeFileContents("installer", 4000);
  testsupport::WriteFileBytes(served_ / "setup.run", installer);
  Publish("3.1", installer, "/setup.run");

  // The version file's fields changed after signing: no offer at all.
  std::string text = testsupport::ReadFileBytes(served_ / "velmorabinder.ini");
  // Both texts are ten characters long, so only the digit changes. If the field were written
  // differently, find would return npos and replace would throw instead of leaving the file
  // unchanged.
  text.replace(text.find("Number=3.1"), 10, "Number=3.2");
  testsupport::WriteFileBytes(served_ / "velmorabinder.ini", text);
  EXPECT_EQ(Check().outcome, UpdateOutcome::kFailed);
  // Signed by another key: the same.
  Publish("3.1", installer, "/setup.run");
  // Called directly because Check() always passes the signer's own key.
  const UpdateCheckResult otherKey = RunUpdateCheck(server_.url(), std::string(64, '0'), upgrade_.string(), true);
  EXPECT_EQ(otherKey.outcome, UpdateOutcome::kFailed);
  // is_empty throws for a missing folder, so this also relies on the folder existing after failed
  // checks.
  EXPECT_TRUE(fs::is_empty(upgrade_));
  EXPECT_EQ(UpdateOfferText(otherKey, false), u"");
  EXPECT_EQ(UpdateOfferText(otherKey, true), u"Checking for updates failed!");

  // The installer served is not the one signed: announced, but nothing is kept to hand over.
  testsupport::WriteFileBytes(served_ / "setup.run", testsupport::MakeFileContents("tampered", 4000));
  // The swapped file has the signed length of 4000 bytes, so size alone cannot reveal it. The
  // outcome is still kNewer, hence callers must look at installerPath separately before handing
  // anything over.
  const UpdateCheckResult tampered = Check();
  EXPECT_EQ(tampered.outcome, UpdateOutcome::kNewer);
  EXPECT_EQ(tampered.installerPath, "");
  EXPECT_TRUE(fs::is_empty(upgrade_));
  EXPECT_NE(UpdateOfferText(tampered, true).find(u"visit our website"), std::u16string::npos);

  // The same version as ours is not newer.
  Publish("1.0.0", installer, "/setup.run");
  EXPECT_EQ(Check().outcome, UpdateOutcome::kUpToDate);
}

TEST_F(UpdateServerTest, DotDotAddressWritesNothingOutsideTheUpgradeFolder) {
  const std::string installer = "payload";
  testsupport::WriteFileBytes(served_ / "x", installer);
  // The address resolves to /x, where the installer lies, so the download can succeed and the test
  // really exercises where the file is written.
  Publish("2.0", installer, "/sub/../x");
  const UpdateCheckResult result = Check();
  EXPECT_EQ(result.installerPath, (upgrade_ / "x").string());
  const std::vector<fs::path> outside = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "cache")) {
      if (!entry.path().string().starts_with(upgrade_.string())) found.push_back(entry.path());
    }
    return found;
  }();
  // The streamed part is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(outside.empty()) << outside.front();
  // Exactly one entry also rules out a leftover partial or temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(upgrade_), fs::directory_iterator()), 1);
}

// Over HTTPS the server's certificate must be issued for the host by an authority the program
// trusts (here the test's own, named by CURL_CA_BUNDLE); anything else is refused before a byte
// of the version file is read, with the reason for a user who asked, and nothing is kept.
TEST(UpdateCheckTlsTest, OnlyATrustedCertificateForTheHostIsAccepted) {
  testsupport::TempDir root;
  testsupport::TestCertificates certificates;
  ASSERT_TRUE(testsupport::MakeTestCertificates(root.path() / "certificates", &certificates));
  const fs::path served = root.path() / "served";
  fs::create_directories(served);
  const std::string installer = testsupport::MakeFileContents("installer", 3000);
  testsupport::WriteFileBytes(served / "setup.run", installer);
  const testsupport::UpdateSigner signer;
  const struct {
    const char* name;
    const testsupport::ServerCertificate* certificate;
    bool trustAuthority;
    const char* reason;  // in the refusal's text; null when accepted
  } cases[] = {
      {"issued for 127.0.0.1", &certificates.loopback, true, nullptr},
      {"issued for another host", &certificates.otherHost, true, "127.0.0.1"},
      {"self-signed", &certificates.selfSigned, true, "certificate"},
      {"authority not trusted", &certificates.loopback, false, "certificate"},
  };
  // Keyed by certificate, so the first and last cases share one server and differ only in whether
  // the authority is trusted.
  std::map<const testsupport::ServerCertificate*, std::unique_ptr<testsupport::LoopbackServer>> servers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the installer accepted in the first case out of the emptiness check
    // of the last.
    const fs::path upgrade = root.path() / c.name / "Upgrade";
    testsupport::ScopedEnv bundle("CURL_CA_BUNDLE", c.trustAuthority ? certificates.authority.string() : "");
    auto& running = servers[c.certificate];
    if (!running) running = std::make_unique<testsupport::LoopbackServer>(served, c.certificate->certificate, c.certificate->key);
    const testsupport::LoopbackServer& server = *running;
    ASSERT_TRUE(server.running());
    // rfind from position 0 is a prefix test. Over plain HTTP no certificate would be examined,
    // and the cases would prove nothing.
    ASSERT_EQ(server.url().rfind("https://", 0), 0u);
    // Signed anew for each case, because the servers share one folder while the installer address
    // names the server in use.
    signer.Publish(served, "2.0", installer, server.url() + "/setup.run");
    const UpdateCheckResult result = RunUpdateCheck(server.url(), signer.publicKeyHex, upgrade.string(), true);
    if (c.reason == nullptr) {
      ASSERT_EQ(result.outcome, UpdateOutcome::kNewer) << result.error;
      EXPECT_EQ(testsupport::ReadFileBytes(result.installerPath), installer);
      continue;
    }
    EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_EQ(UpdateOfferText(result, false), u"");
    const std::string told = platform::Utf16ToUtf8(UpdateOfferText(result, true));
    EXPECT_EQ(told.rfind("Checking for updates failed!\n", 0), 0u) << told;
    // A refused connection may leave no folder at all, and is_empty would throw on that, so
    // existence is tested first.
    EXPECT_TRUE(!fs::exists(upgrade) || fs::is_empty(upgrade));
  }
}

}  // namespace

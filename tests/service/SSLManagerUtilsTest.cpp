/*
 * Runs TSSLManager against the certificate folder TlsTestFiles supplies. Folder and pass phrase
 * are set first, then Initialisize either builds the context or returns false and leaves the name
 * of the offending file in LastError. SslContext stays null until a build has succeeded.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "SSLManagerUtils.h"
#include "TlsTestFiles.h"

namespace {

TEST(SSLManagerUtils, BuildsTheContextOnceFromTheThreeFiles) {
  TlsTestFiles files;
  TSSLManager manager;
  EXPECT_EQ(manager.KeyPassPhrase(), "kelvonuq");
  EXPECT_EQ(manager.SslContext(), nullptr);
  manager.SetCertificateFolder(files.Folder());
  ASSERT_TRUE(manager.Initialisize()) << manager.LastError();
  auto* context = manager.SslContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context->native_handle()), TLS1_2_VERSION);
  // A repeated call succeeds and keeps the first context, so a pointer taken earlier still refers
  // to the one in use.
  EXPECT_TRUE(manager.Initialisize());
  EXPECT_EQ(manager.SslContext(), context);
}

TEST(SSLManagerUtils, AMissingFileOrWrongPassPhraseIsReportedAtStart) {
  struct Case {
    const char* name;
    const char* removed;  // file to delete, or nullptr
    const char* passPhrase;
    const char* mentioned;
  };
  const Case cases[] = {
      {"no CA file", "cacert.pem", "kelvonuq", "cacert.pem"},
      {"no certificate", "01cert.pem", "kelvonuq", "01cert.pem"},
      {"no key", "01key.pem", "kelvonuq", "01key.pem"},
      {"wrong pass phrase", nullptr, "wrongpass", "01key.pem"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TlsTestFiles files;
    if (test.removed) std::filesystem::remove(files.Folder() + "/" + test.removed);
    TSSLManager manager;
    manager.SetCertificateFolder(files.Folder());
    // The first three rows pass the matching phrase, so the deleted file is their only fault. The
    // last row deletes nothing, so its failure can only come from reading the key.
    manager.SetKeyPassPhrase(test.passPhrase);
    EXPECT_FALSE(manager.Initialisize());
    EXPECT_EQ(manager.SslContext(), nullptr);
    EXPECT_NE(manager.LastError().find(test.mentioned), std::string::npos) << manager.LastError();
  }
}

TEST(SSLManagerUtils, AKeyUnderAnotherPassPhraseLoadsWithThatSetting) {
  TlsTestFiles files("another1");
  TSSLManager manager;
  manager.SetCertificateFolder(files.Folder());
  manager.SetKeyPassPhrase("another1");
  EXPECT_TRUE(manager.Initialisize()) << manager.LastError();
}

}  // namespace

/*
 * Checks which certificates the mail TLS rules trust, by connecting with curl to a local SMTP
 * server that speaks TLS from the first byte. Each check fills a temporary program folder with
 * certificate files, lets FindMailTlsFiles look through it, applies the result to a curl handle
 * and compares the curl error code. The central rule is that trust files which are present but
 * unusable make the connection fail and do not fall back to the system store. Further tests cover
 * the client certificate and the text of the collected certificates.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CurlTls.h"
#include "SmtpTestServer.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"

namespace {

namespace fs = std::filesystem;

// Without a write function libcurl would print the server's answer to standard output. Returning
// the full size tells it that the data was taken.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One NOOP over implicit TLS to the server, with the rules applied for the program folder.
CURLcode Noop(int port, const std::string& programFolder, const std::string& passPhrase) {
  CURL* easy = curl_easy_init();
  const std::string url = "smtps://127.0.0.1:" + std::to_string(port);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
  // The transfer runs only if the TLS rules could be applied, so the returned code is that of the
  // first step that failed. The handle is freed on both paths.
  CURLcode result = ApplyCurlTls(easy, FindMailTlsFiles(programFolder), passPhrase);
  if (result == CURLE_OK) result = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return result;
}

// Creates the folder of the target first, so a row can name a file in "TrustedCaStore" before that
// folder exists, and replaces a file already there.
void Copy(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

TEST(CurlTls, TrustComesFromTheProgramFolderAndTheServerMustMatchIt) {
  TlsTestFiles server;
  TlsTestFiles stranger;  // another CA, and a certificate for another address
  TTestFolder otherName("velmaris-tls-name");
  ASSERT_EQ(std::system(("'" + std::string(VELMARIS_SOURCE_DIR) + "/scripts/make-certs' '" +
                         otherName.Path() + "' --san IP:127.0.0.2 --cn 127.0.0.2")
                            .c_str()),
            0);

  // A certificate block whose body is no certificate.
  TTestFolder damaged("velmaris-tls-damaged");
  const std::string program_damaged = damaged / "broken.pem";
  {
    // The inner block closes the stream, so the file is complete before a row copies it.
    std::ofstream out(program_damaged);
    out << "-----BEGIN CERTIFICATE-----\nTm8gY2VydGlmaWNhdGUgaGVyZQ==\n-----END CERTIFICATE-----\n";
  }
  struct TCase {
    const char* name;
    std::string serverCa, serverCert, serverKey;             // what the server presents
    // Pairs of an existing file and its target path relative to the program folder.
    std::vector<std::pair<std::string, std::string>> files;  // copied into the program folder
    CURLcode expected;
  };
  // The rows end in one of three ways: CURLE_OK when the right CA is found,
  // CURLE_PEER_FAILED_VERIFICATION when the trust files are readable but do not vouch for this
  // server, and CURLE_SSL_CACERT_BADFILE when a trust source is there but yields no certificate. A
  // private key serves as the bundle without a certificate, since it is a PEM file too.
  const std::vector<TCase> cases = {
      {"bundle holds the server's CA",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {{server.CaFile(), "TrustedCABundle.pem"}},
       CURLE_OK},
      {"CA folder of plain PEM files",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {{stranger.CaFile(), "TrustedCaStore/a-stranger.pem"},
        {server.CaFile(), "TrustedCaStore/b-ours.pem"}},
       CURLE_OK},
      {"no files: the system store, which does not know the test CA",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {},
       CURLE_PEER_FAILED_VERIFICATION},
      {"bundle of another CA only",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {{stranger.CaFile(), "TrustedCABundle.pem"}},
       CURLE_PEER_FAILED_VERIFICATION},
      {"a bundle without any certificate fails closed, however good the system store",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {{server.KeyFile(), "TrustedCABundle.pem"}},
       CURLE_SSL_CACERT_BADFILE},
      {"an unusable bundle fails closed although the CA folder holds the right CA",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {{server.KeyFile(), "TrustedCABundle.pem"}, {server.CaFile(), "TrustedCaStore/ours.pem"}},
       CURLE_SSL_CACERT_BADFILE},
      {"a CA folder holding only damaged certificates fails closed",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {{program_damaged, "TrustedCaStore/broken.pem"}},
       CURLE_SSL_CACERT_BADFILE},
      {"a good bundle does not cover a CA folder without a certificate",
       server.CaFile(),
       server.CertFile(),
       server.KeyFile(),
       {{server.CaFile(), "TrustedCABundle.pem"}, {program_damaged, "TrustedCaStore/broken.pem"}},
       CURLE_SSL_CACERT_BADFILE},
      {"certificate for another address",
       otherName.Path() + "/cacert.pem",
       otherName.Path() + "/01cert.pem",
       otherName.Path() + "/01key.pem",
       {{otherName.Path() + "/cacert.pem", "TrustedCABundle.pem"}},
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and program folder are new for each row, so no file of an earlier row can lend its
    // trust to a later one.
    TSmtpTestServer smtp(
        {"--tls", "implicit", "--cert", c.serverCert, "--key", c.serverKey, "--pass", "kelvonuq"});
    ASSERT_GT(smtp.Port(), 0);
    TTestFolder program("velmaris-program");
    for (const auto& [from, to] : c.files) Copy(from, program / to);
    EXPECT_EQ(Noop(smtp.Port(), program.Path(), DefaultMailKeyPassPhrase), c.expected);
    // Holds for the rows that copy nothing into that folder as well, so looking up or applying the
    // rules creates it.
    EXPECT_TRUE(fs::is_directory(program / "TrustedCaStore")) << "created when missing";
  }
}

TEST(CurlTls, TheClientCertificateIsPresentedOnlyWhenItAndItsKeyAreThere) {
  TlsTestFiles server;
  // With a client CA the server expects a certificate from the client, so the outcome shows
  // whether one was presented. The server's own pair serves as the client's, since it comes from
  // that CA.
  TSmtpTestServer smtp({"--tls", "implicit", "--cert", server.CertFile(), "--key", server.KeyFile(),
                        "--pass", "kelvonuq", "--client-ca", server.CaFile()});
  ASSERT_GT(smtp.Port(), 0);
  TTestFolder program("velmaris-program");
  Copy(server.CaFile(), program / "TrustedCABundle.pem");
  Copy(server.CertFile(), program / "01cert.pem");
  // The three connections use the same folder in turn: certificate alone, certificate with key,
  // then the same files with a wrong pass phrase. The middle one shows that the failures around it
  // come from the missing key and from the phrase, not from the trust bundle. The failing ones
  // check only that the code is not CURLE_OK, because the exact code depends on where the
  // handshake breaks off.
  EXPECT_NE(Noop(smtp.Port(), program.Path(), DefaultMailKeyPassPhrase), CURLE_OK)
      << "a certificate without its key is not presented";
  Copy(server.KeyFile(), program / "01key.pem");
  EXPECT_EQ(Noop(smtp.Port(), program.Path(), DefaultMailKeyPassPhrase), CURLE_OK);
  EXPECT_NE(Noop(smtp.Port(), program.Path(), "wrong-phrase"), CURLE_OK);
}

TEST(CurlTls, TrustedCertificatesSkipFilesWithoutCertificates) {
  TlsTestFiles server;
  TTestFolder program("velmaris-program");
  fs::create_directories(program / "TrustedCaStore");
  EXPECT_EQ(TrustedCertificatesPem(FindMailTlsFiles(program.Path())), "")
      << "an empty folder leaves the system store in charge";
  // A file without any certificate block counts like an empty folder, unlike the damaged block in
  // the first test, which makes the connection fail.
  Copy(server.KeyFile(), program / "TrustedCaStore/key.pem");
  EXPECT_EQ(TrustedCertificatesPem(FindMailTlsFiles(program.Path())), "");
  Copy(server.CaFile(), program / "TrustedCaStore/ca.pem");
  const std::string pem = TrustedCertificatesPem(FindMailTlsFiles(program.Path()));
  // The result equals the CA file byte for byte, so nothing of key.pem beside it may slip in.
  EXPECT_EQ(pem, TSmtpTestServer::Read(server.CaFile()));
}

}  // namespace

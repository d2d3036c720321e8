#pragma once
// The test SMTP server (tests/support/smtp_test_server.py) as a child process on 127.0.0.1:
// started with the options given, its port read from its first line, its received messages,
// envelopes and command verbs read back from its mail folder. Ends with the object.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolder.h"

class TSmtpTestServer {
 public:
  explicit TSmtpTestServer(const std::vector<std::string>& options) {
    QStringList args{QString::fromStdString(std::string(VELMARIS_SOURCE_DIR) +
                                            "/tests/support/smtp_test_server.py"),
                     QString::fromStdString(MailFolder())};
    for (const auto& option : options) args << QString::fromStdString(option);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("/usr/bin/python3", args);
    if (!process_.waitForStarted(10000)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(15000)) {
    }
    const std::string line = process_.readLine().trimmed().toStdString();
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  ~TSmtpTestServer() { Stop(); }
  TSmtpTestServer(const TSmtpTestServer&) = delete;
  TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  int Port() const { return port_; }
  bool Running() const { return process_.state() == QProcess::Running; }
  std::string MailFolder() const { return folder_ / "mail"; }

  // The n-th accepted message (1-based) as the server received it, empty when there is none.
  std::string Message(int n) const { return Read(MailFolder() + "/" + std::to_string(n) + ".eml"); }
  std::string Envelope(int n) const { return Read(MailFolder() + "/" + std::to_string(n) + ".env"); }
  int MessageCount() const {
    int n = 0;
    while (std::filesystem::exists(MailFolder() + "/" + std::to_string(n + 1) + ".eml")) ++n;
    return n;
  }
  // The command verbs received, one per line.
  std::string Commands() const { return Read(MailFolder() + "/commands.log"); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  TTestFolder folder_{"velmaris-smtp"};
  QProcess process_;
  int port_ = 0;
};

#pragma once
// A test server script of tests/support as a child process on 127.0.0.1: started with the
// arguments given, its port read from the "PORT <n>" line it prints once it listens. The
// script ends when its standard input closes; the object kills it at the latest.

#include <QProcess>
#include <QStringList>
#include <string>
#include <vector>

class TTestServerProcess {
 public:
  TTestServerProcess(const std::string& script, const std::vector<std::string>& args) {
    QStringList list{
        QString::fromStdString(std::string(VELMARIS_SOURCE_DIR) + "/tests/support/" + script)};
    for (const auto& arg : args) list << QString::fromStdString(arg);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("/usr/bin/python3", list);
    if (!process_.waitForStarted(10000)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(15000)) {
    }
    line_ = process_.readLine().trimmed().toStdString();
    if (line_.rfind("PORT ", 0) == 0) port_ = std::stoi(line_.substr(5));
  }
  ~TTestServerProcess() { Stop(); }
  TTestServerProcess(const TTestServerProcess&) = delete;
  TTestServerProcess& operator=(const TTestServerProcess&) = delete;

  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  int Port() const { return port_; }
  // The "PORT ..." line as printed, for a script that names more than one port.
  const std::string& Line() const { return line_; }
  bool Running() const { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
  std::string line_;
  int port_ = 0;
};

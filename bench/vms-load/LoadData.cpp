/*
 * Builds and checks the service's data folder, and reads a service process's figures from Linux's
 * /proc. Options.bin and Transactions.bin are both found through DatabaseFolderOf and pass through
 * TOptions and TTransactions, so the preparation before a run and the check after it work on the
 * same files. FindListeningPid turns a port into a process ID, which PeakMemoryKB and
 * ProcessCpuMicros take. No state is kept between calls; failure shows in the return value, with a
 * text where a function has an Error parameter.
 */
#include "LoadData.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "OptionsUtils.h"
#include "SecurityUtils.h"
#include "TransactionsTblUtils.h"
#include "WMisc.h"

namespace {

std::string DatabaseFolderOf(const std::string& DataFolder) { return DataFolder + "/Database"; }

// EEXIST counts as success, so a folder can be prepared again. mkdir creates only the last path
// component, which is why DataFolder must be made before its Database subfolder.
bool MakeFolder(const std::string& Folder, std::string& Error) {
  if (mkdir(Folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  Error = "cannot create " + Folder;
  return false;
}

// Rows shaped like the ones the order import records.
void FillTransactions(TTransactions& Table, int64_t Rows) {
  // Read once, so all rows and events carry the same time.
  const TDateTime now = Now();
  Table.BeginUpdate();
  for (int64_t i = 0; i < Rows; ++i) {
    TTransaction* row = Table.Add();
    // The running number keeps the MessageIDs distinct: Rows = 3 gives PRELOAD-0, PRELOAD-1 and
    // PRELOAD-2.
    const std::string id = "PRELOAD-" + std::to_string(i);
    row->SetCreated(now);
    row->SetFromIdentityID("1999999999");
    row->SetToIdentityID("1999999998");
    row->SetFromEmailAddress("vorrat@load.velmaris.test");
    row->SetToEmailAddress("Empfaenger <empfaenger@load.velmaris.test>");
    row->SetFromEmailName("Vorrat");
    row->SetToEmailName("Empfaenger");
    row->SetMailID("MAIL-" + id);
    row->SetMessageID(id);
    row->SetExpiryDate(now + 30);
    row->SetTransactionState(TransactionStateOpen);
    row->SetIsAllowedToSend(false);
    for (TEventType type : {EventTypeNewTransaction, EventTypeReceiveAck}) {
      TTransactionEvent* event = row->TransactionEvents().Add();
      event->SetTimeStamp(now);
      event->SetEventType(type);
      event->SetPartner("1999999999/vorrat@load.velmaris.test");
    }
  }
  Table.EndUpdate();
}

}  // namespace

bool PrepareDataFolder(const std::string& DataFolder, const std::string& Password, int64_t Rows,
                       std::string& Error) {
  const std::string database = DatabaseFolderOf(DataFolder);
  if (!MakeFolder(DataFolder, Error) || !MakeFolder(database, Error)) return false;

  TOptions options;
  const std::string optionsFile = database + "/Options.bin";
  // A missing record is fine and starts from a fresh TOptions. One that exists but does not load
  // stops the call, because saving would overwrite its other values.
  if (access(optionsFile.c_str(), F_OK) == 0 && !options.LoadCompleteFromFile(optionsFile)) {
    Error = optionsFile + " does not load";
    return false;
  }
  options.SetNeueTeilnehmerAutomatischZulassen(true);
  options.SetServicePasswort(GlobalSecurityManager->CreateIndyHash(Password));
  if (!options.SaveToFile(optionsFile)) {
    Error = "cannot write " + optionsFile;
    return false;
  }
  // Zero rows writes an empty table; a negative count leaves Transactions.bin untouched.
  if (Rows >= 0) {
    TTransactions table;
    FillTransactions(table, Rows);
    if (!table.SaveToFile(database + "/Transactions.bin")) {
      Error = "cannot write " + database + "/Transactions.bin";
      return false;
    }
  }
  return true;
}

std::string ReadServerKey(const std::string& DataFolder) {
  TOptions options;
  if (!options.LoadCompleteFromFile(DatabaseFolderOf(DataFolder) + "/Options.bin")) return {};
  return options.ServerKey();
}

bool CountMissingOrders(const std::string& DataFolder, const std::vector<std::string>& MessageIDs,
                        int64_t& Rows, int64_t& Missing, std::string& Error) {
  TTransactions table;
  const std::string file = DatabaseFolderOf(DataFolder) + "/Transactions.bin";
  if (!table.LoadFromFile(file)) {
    Error = file + " does not load";
    return false;
  }
  Rows = table.Count();
  Missing = 0;
  // Each entry is looked up on its own, so a missing ID that is listed twice counts twice.
  for (const std::string& id : MessageIDs)
    if (table.TransactionOfMessageID(id) == nullptr) ++Missing;
  return true;
}

namespace {

// Socket inodes listening on Port, from one /proc/net table.
void ListeningInodes(const char* Table, uint16_t Port, std::vector<std::string>& Inodes) {
  std::ifstream in(Table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // Address and port are hexadecimal with the port after the last colon, and state 0A means
    // listening. A local field ending in :370B is port 14091.
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == Port) Inodes.push_back(inode);
  }
}

}  // namespace

int FindListeningPid(uint16_t Port) {
  std::vector<std::string> inodes;
  ListeningInodes("/proc/net/tcp", Port, inodes);
  ListeningInodes("/proc/net/tcp6", Port, inodes);
  if (inodes.empty()) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    // Entries that are not processes, such as meminfo, turn into 0 under atoi.
    if (pid <= 0) continue;
    const std::string fdFolder = "/proc/" + std::string(entry->d_name) + "/fd";
    DIR* fds = opendir(fdFolder.c_str());
    // The descriptors of another user's process usually cannot be opened; such a process is
    // skipped, so its port gives 0.
    if (fds == nullptr) continue;
    while (dirent* fd = readdir(fds)) {
      char target[128];
      const std::string link = fdFolder + "/" + fd->d_name;
      // readlink adds no terminator, so one byte is held back for it.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      for (const std::string& inode : inodes)
        if (std::string(target) == "socket:[" + inode + "]") found = pid;
    }
    closedir(fds);
    if (found != 0) break;
  }
  closedir(proc);
  return found;
}

int64_t PeakMemoryKB(int Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

bool ProcessCpuMicros(int Pid, int64_t& UserMicros, int64_t& SystemMicros) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The command name in parentheses may hold spaces; the fields after it are plain.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // Skipping the parenthesis and the space after it puts the stream at field 3, where the loop
  // starts counting.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  // After the name: state is field 3, utime 14, stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::atoll(field.c_str());
    if (number == 15) stime = std::atoll(field.c_str());
  }
  if (!fields) return false;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  // Multiplying before dividing keeps the fraction of a second: at 100 ticks per second, 250 ticks
  // become 2500000 microseconds.
  UserMicros = utime * 1000000 / ticks;
  SystemMicros = stime * 1000000 / ticks;
  return true;
}

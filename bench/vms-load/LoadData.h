#pragma once
// The data-folder side of a load run: an options record the simulated participants can log
// in with (automatic admission, a known server key and password), a transactions table of a
// given size to start from, the check that every acknowledged order was saved, and the
// service's peak memory.

#include <cstdint>
#include <string>
#include <vector>

// Writes <DataFolder>/Database/Options.bin (keeping an existing record's other values) with
// automatic admission on and the digest of Password, and, when Rows >= 0, a
// Transactions.bin of that many rows. False with Error set.
bool PrepareDataFolder(const std::string& DataFolder, const std::string& Password, int64_t Rows,
                       std::string& Error);
// The server key of <DataFolder>/Database/Options.bin; empty when it cannot be read.
std::string ReadServerKey(const std::string& DataFolder);
// Loads <DataFolder>/Database/Transactions.bin and counts the IDs that are not in it. Rows
// gets the number of rows; false with Error set when the file does not load.
bool CountMissingOrders(const std::string& DataFolder, const std::vector<std::string>& MessageIDs,
                        int64_t& Rows, int64_t& Missing, std::string& Error);
// The process that listens on the TCP port (this user's processes only), or 0.
int FindListeningPid(uint16_t Port);
// VmHWM of the process in kB, or -1.
int64_t PeakMemoryKB(int Pid);
// User and system CPU time of the whole process (every thread) in microseconds, from
// /proc/<pid>/stat; false when the process cannot be read.
bool ProcessCpuMicros(int Pid, int64_t& UserMicros, int64_t& SystemMicros);

#pragma once
// The operating-system version record that handshakes and client rows carry, and the reader
// that fills it for the running machine.
//
// The record keeps the field names of the registry values it was made for; on Linux they
// hold: ProductName = PRETTY_NAME, CurrentVersion = VERSION_ID, EditionId = ID and
// ReleaseId = VERSION_CODENAME of os-release; CurrentBuildNumber = the kernel release,
// BuildLab = the kernel's build text, BuildLabEx = kernel release and machine, UBR = the
// kernel's patch level (third number of the release); CSDBuildNumber and CSDVersion stay empty.

#include <cstdint>
#include <string>

#include "SpeicherUtils.h"
#include "StreamClasses.h"

class TWindowsVersion : public TStreamableClass {
  STORED_CLASS(TWindowsVersion)
 public:
  TWindowsVersion() = default;

  const std::string& BuildLab() const { return FBuildLab; }
  void SetBuildLab(const std::string& v) { SetField(FBuildLab, v); }
  const std::string& BuildLabEx() const { return FBuildLabEx; }
  void SetBuildLabEx(const std::string& v) { SetField(FBuildLabEx, v); }
  const std::string& CSDBuildNumber() const { return FCSDBuildNumber; }
  void SetCSDBuildNumber(const std::string& v) { SetField(FCSDBuildNumber, v); }
  const std::string& CSDVersion() const { return FCSDVersion; }
  void SetCSDVersion(const std::string& v) { SetField(FCSDVersion, v); }
  const std::string& CurrentBuildNumber() const { return FCurrentBuildNumber; }
  void SetCurrentBuildNumber(const std::string& v) { SetField(FCurrentBuildNumber, v); }
  const std::string& CurrentVersion() const { return FCurrentVersion; }
  void SetCurrentVersion(const std::string& v) { SetField(FCurrentVersion, v); }
  const std::string& EditionId() const { return FEditionId; }
  void SetEditionId(const std::string& v) { SetField(FEditionId, v); }
  const std::string& ProductName() const { return FProductName; }
  void SetProductName(const std::string& v) { SetField(FProductName, v); }
  const std::string& ReleaseId() const { return FReleaseId; }
  void SetReleaseId(const std::string& v) { SetField(FReleaseId, v); }
  int32_t UBR() const { return FUBR; }
  void SetUBR(int32_t v) { SetField(FUBR, v); }

 private:
  std::string FBuildLab;
  std::string FBuildLabEx;
  std::string FCSDBuildNumber;
  std::string FCSDVersion;
  std::string FCurrentBuildNumber;
  std::string FCurrentVersion;
  std::string FEditionId;
  std::string FProductName;
  std::string FReleaseId;
  int32_t FUBR = 0;
};

class TWindowsManager {
 public:
  // Fills the record from os-release (osReleasePath, else /etc/os-release, then
  // /usr/lib/os-release) and uname. False, with the record unchanged, when neither source
  // can be read.
  bool GetWindowsVersion(TWindowsVersion& WindowsVersion,
                         const std::string& osReleasePath = {}) const;

 private:
  TAllocCount allocCount_{this};
};

extern TWindowsManager* GlobalWindowsManager;

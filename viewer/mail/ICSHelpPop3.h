#pragma once
// Reading mail: a decoded message (TPop3Mail) with its header lines and MIME parts, the
// conversion of a mail date text, and the POP3 download of a mailbox into a folder (also
// its deletion and a connection test) over libcurl with the viewer's TLS rules.

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DateTimeCore.h"
#include "MailTlsFiles.h"
#include "StreamClasses.h"

class TCurlMultiDriver;

#define VELMARIS_TEXT_PROP(Name)                      \
  const std::string& Name() const { return F##Name; } \
  void Set##Name(const std::string& v) { SetField(F##Name, v); }
#define VELMARIS_VALUE_PROP(Type, Name) \
  Type Name() const { return F##Name; } \
  void Set##Name(Type v) { SetField(F##Name, v); }

class THeaderLine : public TVisibleCollectionItem {
  STORED_CLASS(THeaderLine)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;
  VELMARIS_TEXT_PROP(Key)
  VELMARIS_TEXT_PROP(KeyValue)

 private:
  std::string FKey;
  std::string FKeyValue;
};

class THeaderLines : public TCollectionOf<THeaderLine> {
  STORED_CLASS(THeaderLines)
 public:
  THeaderLine* Add(const std::string& key, const std::string& value);
  // Key ":" KeyValue per line, joined by CR LF.
  std::string Text() const;
  // The value of the first line with that key (case ignored), empty when none.
  std::string FindValueFromKey(std::string_view Key) const;
};

class TPartInfo : public TVisibleCollectionItem {
  STORED_CLASS(TPartInfo)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;
  VELMARIS_TEXT_PROP(ContentType)
  VELMARIS_TEXT_PROP(Charset)
  VELMARIS_TEXT_PROP(ApplType)
  VELMARIS_TEXT_PROP(Name)
  VELMARIS_TEXT_PROP(Encoding)
  VELMARIS_TEXT_PROP(Disposition)
  VELMARIS_TEXT_PROP(ContentId)
  VELMARIS_TEXT_PROP(FileName)
  VELMARIS_VALUE_PROP(int32_t, Size)
  VELMARIS_VALUE_PROP(uint32_t, CodePage)
  VELMARIS_VALUE_PROP(bool, IsTextPart)
  VELMARIS_TEXT_PROP(Bytes)  // the decoded content, bytes as they are

  int Number = 0;  // the part's index, not stored

  bool IsAttachment() const;
  bool HasCalendar() const;
  std::string GetFileName() const;

 private:
  std::string FContentType, FCharset, FApplType, FName, FEncoding, FDisposition, FContentId,
      FFileName;
  int32_t FSize = 0;
  uint32_t FCodePage = 0;
  bool FIsTextPart = false;
  std::string FBytes;
};

class TPartInfos : public TCollectionOf<TPartInfo> {
  STORED_CLASS(TPartInfos)
 public:
  TPartInfo* PartInfoOfID(std::string_view id) const;
  TPartInfo* PartInfoOfFileName(std::string_view fileName) const;
  TPartInfo* PartInfoOfContentId(std::string_view contentId) const;
  int AttachmentCount() const;
  // The start of the first plain-text part as one line.
  std::string ParseErsteTextZeile() const;
  int HasHTML() const;  // index of the first HTML part, -1 when none
  bool HasCalendar() const;
};

class TPop3Mail : public TStreamableClass {
  STORED_CLASS(TPop3Mail)
 public:
  TPop3Mail();

  VELMARIS_TEXT_PROP(From)
  VELMARIS_TEXT_PROP(Dest)
  VELMARIS_TEXT_PROP(CC)
  VELMARIS_TEXT_PROP(Subject)
  VELMARIS_VALUE_PROP(int32_t, MaxParts)
  VELMARIS_VALUE_PROP(int32_t, TotParts)
  VELMARIS_VALUE_PROP(int32_t, DecParts)
  VELMARIS_VALUE_PROP(int32_t, TotHeaders)
  VELMARIS_TEXT_PROP(HeaderCharset)
  VELMARIS_VALUE_PROP(bool, SkipBlankParts)
  VELMARIS_TEXT_PROP(Filename)
  VELMARIS_TEXT_PROP(Partname)
  VELMARIS_TEXT_PROP(PartFilename)
  VELMARIS_TEXT_PROP(Date)
  VELMARIS_TEXT_PROP(ReturnPath)
  VELMARIS_TEXT_PROP(ContentType)
  VELMARIS_TEXT_PROP(Encoding)
  VELMARIS_TEXT_PROP(Charset)
  VELMARIS_TEXT_PROP(RawText)
  VELMARIS_TEXT_PROP(Uidl)
  VELMARIS_TEXT_PROP(BCC)
  VELMARIS_VALUE_PROP(int32_t, SizeTotal)
  VELMARIS_VALUE_PROP(int32_t, Importance)
  VELMARIS_VALUE_PROP(int32_t, Priority)
  THeaderLines& HeaderLines() const { return *FHeaderLines; }
  TPartInfos& PartInfos() const { return *FPartInfos; }

  // Decodes a raw message file; False when it is missing or cannot be read.
  bool LoadFromRawFile(const std::string& aFileName);
  // A text dump of the decoded message.
  bool SaveToStructFile(const std::string& aFileName) const;
  // The stored record, then the parts' numbers.
  bool LoadFromFile(const std::string& FileName);

  std::string AttachmentsNames() const;
  TPartInfo* FirstPDFPartInfo() const;
  std::string FirstPDFToString() const;
  void ResetPartInfoNumbers();
  TDateTime DateTimeDouble() const;
  std::string FromClean() const;
  std::string DestClean() const;
  std::string FromOhneDomain() const;
  // Priority and Importance from the header lines.
  void TakePriorityFromHeaders();

 private:
  std::string FFrom, FDest, FCC, FSubject;
  int32_t FMaxParts = 0, FTotParts = 0, FDecParts = 0, FTotHeaders = 0;
  std::string FHeaderCharset;
  bool FSkipBlankParts = false;
  std::string FFilename, FPartname, FPartFilename, FDate, FReturnPath, FContentType, FEncoding,
      FCharset, FRawText;
  std::unique_ptr<THeaderLines> FHeaderLines;
  std::unique_ptr<TPartInfos> FPartInfos;
  std::string FUidl, FBCC;
  int32_t FSizeTotal = 0, FImportance = 0, FPriority = 0;
};

#undef VELMARIS_TEXT_PROP
#undef VELMARIS_VALUE_PROP

// A mail date text as local date-time; 0 when it is empty or cannot be read.
TDateTime ConvertMailDateToDate(std::string_view DateStr);

// A server's UIDL as a file name: everything outside [A-Za-z0-9._-] as "%" and two hex
// digits, so that no UIDL names a path or another folder.
std::string Pop3SafeFileName(std::string_view uidl);

// The name of a POP3 request number as the log shows it.
std::string Pop3RequestName(int request);

// One entry of the mailbox's UIDL list.
struct TPop3Uidl {
  std::string Uidl;
  bool Stored = false;
};

// The client that has just received a message, as the download hands it on with the mail:
// the server, the mailbox and which message of how many. Valid only during the call.
struct TPop3Cli {
  std::string Host;
  int Port = 0;
  std::string UserName;
  bool Tls = false;  // implicit TLS; else the plain port switched to TLS
  int MsgNum = 0;    // the message's number in the mailbox (1-based)
  int MsgCount = 0;  // messages in the mailbox
};

// One message has been received, decoded and stored.
using TOnDownloadMail = std::function<void(TPop3Mail& Pop3Mail, const TPop3Cli& Pop3Cli)>;

// The POP3 side of the mail client. One operation at a time: each replaces the previous
// session. Everything runs on the event loop; events fire from it.
class TICSMailManagerPop3 {
 public:
  // files and keyPassPhrase: the TLS rules of the viewer's outgoing connections; the pass
  // phrase is the viewer's setting (ReadMailKeyPassPhrase in ICSHelp.h), as for SMTP.
  TICSMailManagerPop3(TMailTlsFiles files, std::string keyPassPhrase);
  ~TICSMailManagerPop3();
  TICSMailManagerPop3(const TICSMailManagerPop3&) = delete;
  TICSMailManagerPop3& operator=(const TICSMailManagerPop3&) = delete;

  std::function<void()> OnReadyDownloadMails;
  // The mail object and the client live only for the call.
  TOnDownloadMail OnDownloadMail;
  std::function<void(const std::string& UserName, int MailsCount)> OnInfoMailsOfServer;
  std::function<void(int MailsCount)> OnDownloadMailsBegin;
  std::function<void(int MailIndex, int MailsCount)> OnDownloadMailsNext;
  std::function<void(int MailsCount)> OnDownloadMailsEnd;
  // Whether a message is stored already; unbound, the folder's file of the UIDL decides.
  std::function<bool(const std::string& UserName, const std::string& UIDL)> OnMailExist;
  std::function<void(int DeleteCount)> OnAfterDeletePop3;

  // Plain POP3 on its port, with the switch to TLS (STLS) required: no password travels
  // in the clear. True when the session started.
  bool DownloadMails(const std::string& Username, const std::string& Password,
                     const std::string& Pop3Server, int Pop3Port, const std::string& SaveFolder);
  // Implicit TLS.
  bool DownloadMailsSSL(const std::string& Username, const std::string& Password,
                        const std::string& Pop3Server, int Pop3Port, const std::string& SaveFolder);
  bool DeletePop3EmailsSSL(const std::string& Username, const std::string& Password,
                           const std::string& Pop3Server, int Pop3Port);
  // The outcome is shown through the current prompt. Does nothing without UseSSL.
  void VerbindungstestPop3(const std::string& UserName, const std::string& Password,
                           const std::string& Pop3Server, const std::string& Pop3Port, bool UseSSL);

  bool Busy() const;

  // Replace the session by a new one of the kind (the previous one is dropped, its message
  // file removed); the operations above do this first.
  void ReCreatePop3Client();
  void ReCreateSSLPop3Client();
  // The download stage on the logged-in session of the kind: STAT again, then every
  // message not stored yet. Nothing while that session is not between two commands.
  void Pop3GetAll();
  void SSLPop3GetAll();

  int GetAllState = 0;  // 0 after STAT, 1 UIDL, 2 RETR, 3 QUIT, 4 DELE
  std::string Pop3MsgPath;
  std::string Pop3FileName;
  int Pop3MessageCount = 0;
  bool WantDeleteAfterPop3 = false;
  int DeleCount = 0;
  std::vector<TPop3Uidl> IDList;
  bool Pop3VerbindungsTest = false;

 private:
  struct TSession;
  enum class TRequest { Stat, List, Uidl, Retr, Dele, Quit };

  void ReCreateClient(bool implicitTls);
  void GetAll(bool implicitTls);
  bool Start(const std::string& user, const std::string& password, const std::string& server,
             int port, bool implicitTls, bool deleting);
  void Run(TRequest request, int message = 0);
  void Completed(TRequest request, CURLcode result) noexcept;
  void Done(TRequest request, CURLcode result);
  void LoginChainDone(TRequest request);
  void DownloadDone(TRequest request);
  void DeleteDone(TRequest request);
  void Failed(TRequest request, CURLcode result);
  void FetchNext(int from);
  void StoreMessage(int message);
  void EndStep();
  void Finish();
  void OpenMessageFile();
  // complete: the message arrived whole and takes its name (throws when it cannot).
  void CloseMessageFile(bool complete = false);
  bool MessageStored(const std::string& uidl) const;
  void ShowTestResult(const std::string& text) const;
  void Report(int type, const std::string& text) const;
  void ReportRequestDone(int request) const;
  void ReportResponse() const;

  TMailTlsFiles files_;
  std::string keyPassPhrase_;
  std::unique_ptr<TCurlMultiDriver> driver_;
  std::unique_ptr<TSession> session_;
};

// A mail file as the POP3 download stores it, any bytes, decoded into a TPop3Mail with its
// header lines and MIME parts, then everything the viewer reads from one: the addresses,
// the date, the priority, the attachments, the first text line and the stored record,
// which must load again to the same bytes; also the file name a server's UIDL becomes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzFolder.h"
#include "ICSHelpPop3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::WriteScratchFile("mail.eml", bytes);

  TPop3Mail mail;
  if (mail.LoadFromRawFile(path)) {
    (void)mail.FromClean();
    (void)mail.DestClean();
    (void)mail.FromOhneDomain();
    (void)mail.DateTimeDouble();
    mail.TakePriorityFromHeaders();
    (void)mail.AttachmentsNames();
    (void)mail.FirstPDFToString();
    (void)mail.PartInfos().ParseErsteTextZeile();
    (void)mail.PartInfos().HasHTML();
    (void)mail.PartInfos().HasCalendar();
    (void)mail.PartInfos().AttachmentCount();
    for (int i = 0; i < mail.PartInfos().Count(); ++i)
      (void)mail.PartInfos().Items(i)->GetFileName();
    (void)mail.SaveToStructFile(fuzz::ScratchFolder() + "/mail.txt");

    const std::string record = mail.SaveToString();
    TPop3Mail again;
    if (!again.LoadFromString(record) || again.SaveToString() != record) {
      std::fprintf(stderr, "the stored mail record of %zu bytes does not load to itself\n",
                   record.size());
      std::abort();
    }
  }
  // Nothing but the safe characters.
  const std::string name = Pop3SafeFileName(bytes.substr(0, 70));
  if (name.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-%") !=
      std::string::npos)
    std::abort();
  return 0;
}

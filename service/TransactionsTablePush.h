#pragma once
// The whole transactions table sent to the logged-in viewers: when (a pause paced by how busy
// the loop was), how (one image of the table for all of them, the pushes and the answers to
// those who asked for the table alike, each message's own head in front of it; made in the
// last image's bytes once nobody holds them, copied from them once while a slow viewer still
// takes them, the first one a slice at a time between the loop's other work) and to whom (a viewer
// still taking a whole table, or holding the table as it stands, is left out). Loop thread only;
// the connections may let go of an image on any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AsioSupport.h"
#include "ClientConnection.h"
#include "TransactionsImage.h"
#include "TransactionsTblUtils.h"

namespace platform {
class TJobQueue;
}
class TTCPClientItemEx;
class TSocketMessage;

class TTransactionsTablePush {
 public:
  // What the push needs of the protocol handler: its logged-in viewers, and a way to queue
  // one written payload to them.
  class TViewers {
   public:
    virtual ~TViewers() = default;
    virtual std::vector<TTCPClientItemEx*> LoggedIn(bool LastToFirst) const = 0;
    // Head (a message's record up to its Data's bytes) and Payload's bytes behind it; Size
    // is the message's size estimate.
    virtual void Queue(const std::vector<TTCPClientItemEx*>& Viewers, const std::string& Head,
                       TClientConnection::TPayload Payload, uint64_t Size) = 0;
    virtual void ReportException(const std::string& Text) = 0;
  };

  // Replace key of the push: a newer one supersedes one still queued.
  static constexpr std::string_view ReplaceKey = "msUpdateTransactions";

  explicit TTransactionsTablePush(TViewers& Viewers);
  ~TTransactionsTablePush();
  TTransactionsTablePush(const TTransactionsTablePush&) = delete;
  TTransactionsTablePush& operator=(const TTransactionsTablePush&) = delete;

  // The loop that runs the paced pushes; without one Request pushes at once.
  void BindIoContext(asio::io_context& IoContext);

  // The whole table to every logged-in viewer; with LeaveOutBusy not to those still taking
  // the last one (they get the next) nor to those whose last one holds every change.
  struct TSent {
    size_t Sent = 0;
    size_t LeftOut = 0;
  };
  TSent SendNow(bool LeaveOutBusy = false);

  // A viewer's request for the whole table: Reply (msTakeTableData, its Data empty) is sent to
  // Viewer with the next image of the table, made after the request (or the one being made
  // when it came), which every viewer that asks meanwhile and every push then due share. On a
  // loop it is answered from the loop's next turn on; an image that other viewers still take
  // is copied for it, unless the one before is still taken too: then it waits until one of
  // them is let go, so that at most two images are alive. The viewer then holds every change,
  // and until its connection has let go of the reply it counts as taking a whole table: no
  // push is made for it meanwhile.
  void SendTable(TTCPClientItemEx& Viewer, std::unique_ptr<TSocketMessage> Reply);

  // True while Viewer still takes a whole table (a push or a reply to its request) or waits
  // for the one it asked for.
  bool TakesWholeTable(const TTCPClientItemEx& Viewer) const;

  // The first image after none is written in slices of at most this many rows (and about
  // SliceMilliseconds) when a loop is bound and the table has more rows than that.
  void SetSliceRows(size_t Rows) { sliceRows_ = Rows; }
  static constexpr size_t SliceRows = 4096;
  static constexpr uint32_t SliceMilliseconds = 4;
  // Whether that image is being written.
  bool Building() const { return building_; }

  // What an import asks for: the same push, but at most once per Pause (the first without
  // delay) while a loop is bound. A viewer still taking the last push, or holding the table
  // as it stands, is left out; every viewer still ends with the table as it stands after the
  // last import.
  void Request();

  // How the last push came by its rows: copied from the push before or written.
  TTransactionsImage::TReuse LastReuse() const { return lastReuse_; }

  // The pause after a push that took Push to write and went to Viewers: at least
  // PauseMilliseconds, and for a large table PauseFactor times its duration and
  // PausePerViewer times more for every viewer, scaled by the share of its time the loop was
  // busy before the push (0 to 1), but never more than LongestPauseMilliseconds, so that a
  // viewer's table stays fresh. A loop kept busy by orders gives the pushes about a
  // thirtieth of its time; an idle one loses nothing by pushing often.
  static std::chrono::steady_clock::duration Pause(std::chrono::steady_clock::duration Push,
                                                   size_t Viewers, double LoopBusyShare);
  static constexpr uint32_t PauseMilliseconds = 100;
  static constexpr uint32_t LongestPauseMilliseconds = 1000;
  static constexpr int PauseFactor = 30;
  static constexpr int PausePerViewer = 16;

 private:
  struct TSpareBuffers;

  // Makes the image of the table as it stands the last one: the table's bytes followed by
  // the tail every message that carries it has (the fields behind its Data).
  void Make();
  // Whether an image of the table as it stands can be had now (made at once, when it is not
  // to wait for the viewers holding the last one, or for its slices).
  bool ImageReady();
  void StartSlices();
  void OnSlice();
  // The answers to the viewers that asked, from the last image.
  void AnswerAsks();
  // Message's record up to its Data's bytes, for the last image's table behind it; empty
  // when Message's tail is not the image's.
  std::string HeadFor(TSocketMessage& Message) const;
  void Schedule();
  void Arm(std::chrono::steady_clock::time_point Due);
  void OnDue();
  void PreparePagesForNextPush(const std::shared_ptr<std::string>& Push);
  std::string TakeSpareBuffer();
  // The push's bytes go back to the spares once the last of this and the viewers lets go.
  std::shared_ptr<std::string> Shared(std::string Bytes);
  // No viewer is logged in: nothing is kept for a next push.
  void Release();

  TViewers& viewers_;
  // Counts the imports that asked for a push: what a viewer's last push carried.
  uint64_t changes_ = 1;

  // ---- pacing ----
  std::unique_ptr<asio::steady_timer> timer_;
  bool pending_ = false;
  std::chrono::steady_clock::time_point lastPush_{};
  std::chrono::steady_clock::duration lastDuration_{};
  size_t lastViewers_ = 0;
  // The loop thread's CPU time when the last push ended, and the share of the time from then
  // to the next push's start that it was busy.
  std::chrono::nanoseconds lastLoopCpu_{};
  double loopBusyShare_ = 1;

  // ---- the last image ----
  // The table's bytes and the messages' tail, shared with the viewers that still take it;
  // the next image is made in them once nobody else holds them any more (with no loop bound,
  // its unchanged rows are copied from them at once instead). The table's size in them.
  std::shared_ptr<std::string> last_;
  // The image before the last while a viewer still takes it.
  std::weak_ptr<std::string> older_;
  size_t lastTableBytes_ = 0;
  size_t lastBytes_ = 0;
  size_t lastRows_ = 0;
  size_t lastGrowth_ = 0;
  TTransactionsImage::TReuse lastReuse_;
  // The table's rows as this push wrote them last, and the rows written ahead since.
  TTransactionsImage image_;
  // The rows a push made in place writes anew pass through here; its memory is kept while
  // viewers are logged in.
  std::string scratch_;

  // ---- buffers and their pages ----
  // Pushes no viewer holds any more come back here (the last viewer's connection drops them
  // whenever it is done with them), and the next push is written into the pages of one of
  // them: a fresh buffer of a large table is faulted in and cleared page by page, which cost
  // more than writing the table. At most Spares are kept, and none once no viewer is logged
  // in.
  std::shared_ptr<TSpareBuffers> spares_;
  static constexpr size_t Spares = 2;
  // A large table grows from push to push, and memory written for the first time is faulted in
  // and cleared page by page, which on the loop thread cost more than writing the new rows.
  // A thread of the push's own makes the pages ready beforehand: those the next push will
  // write behind the last one's bytes, or, when they lack the room, a larger buffer for the
  // spares. Started with the first push that grows by PreparePagesFromGrowth or more.
  std::unique_ptr<platform::TJobQueue> pagePreparer_;
  static constexpr size_t PreparePagesFromGrowth = size_t{4} << 20;
  // A push that grows by PreparePagesFromGrowth or more is made in the last one's bytes while
  // they have room behind them for this many pushes that grow as much (a smaller one always
  // is).
  static constexpr size_t RoomForPushes = 3;
  // What a first push reserves per row (a row with its events takes about 700 B).
  static constexpr size_t FirstPushBytesPerRow = 1024;
  // What the pages made ready ahead of a first image's slices hold per row (a row with few
  // events takes a little more; those pages fault in as the slices reach them). A job
  // that maps pages changes no byte in them, so it may run while the loop writes there.
  static constexpr size_t SliceBytesPerRowAhead = 600;
  // What a first image written in slices reserves per row: about three times what a row
  // takes, for the rows to come (reserved pages that are never written take no memory).
  static constexpr size_t SliceReserveBytesPerRow = 2048;

  // The whole-table replies still held by the connections they were sent to, by connection:
  // each connection holds the image through a reference of its own.
  std::unordered_map<uint64_t, std::weak_ptr<const std::string>> tableReplies_;
  // The requests for the table not answered yet, in their order.
  struct TAsk {
    uint64_t connection;
    std::unique_ptr<TSocketMessage> reply;
  };
  std::vector<TAsk> asks_;

  // ---- the first image after none, in slices ----
  bool building_ = false;
  // Written once in one go when its slices failed.
  bool slicesFailed_ = false;
  TMemoryStream slices_;
  int sliceRow_ = 0;
  size_t sliceRows_ = SliceRows;
  asio::io_context* loop_ = nullptr;

  // Timer handlers hold this to learn whether the push still exists.
  std::shared_ptr<TTransactionsTablePush*> self_ = std::make_shared<TTransactionsTablePush*>(this);
};

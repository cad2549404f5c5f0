#include "isapi/host_server.h"


// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "isapi/host_call.h"
#include "isapi/host_log.h"
#include "isapi/host_spool.h"
#include "isapi/host_system.h"

namespace vtx::isapi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A complete response the host makes itself, for requests that never reach
// the extension; headers, when given, are whole lines ending in CR LF.
std::string HostResponse(unsigned status, std::string_view reason, std::string_view headers = {}) {
  const std::string body = std::string(reason) + "\n";
  std::string response = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n" + std::string(headers) +
                         "Connection: close\r\n\r\n";
  response += body;
  return response;
}

// The methods the extension is called for; HEAD is answered by the host.
constexpr std::string_view kAllowed = "Allow: GET, HEAD, POST\r\n";

// What the host answers to HEAD on a script path without calling the
// extension: every answer of it is an HTML page, but its length is known
// only once the page is made, which is the work a HEAD should not cost.
constexpr std::string_view kHeadOfScript =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";

constexpr std::uint64_t kMiB = 1024 * 1024;

bool IsParseError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category();
}

class Session;

class Server {
 public:
  Server(const ExtensionModule& module, const ServerConfig& config)
      : module_(module),
        config_(config),
        control_(asio::make_strand(ioc_)),
        acceptor_(control_),
        signals_(control_),
        hangups_(control_),
        retry_(control_),
        drain_(control_),
        workers_(config.workerThreads) {}

  int Run();

  const ExtensionModule& module() const { return module_; }
  const ServerConfig& config() const { return config_; }
  asio::thread_pool& workers() { return workers_; }
  asio::io_context& ioc() { return ioc_; }

  using SessionList = std::list<std::weak_ptr<Session>>;
  // Adds a session to those a stop must reach and gives its place, which
  // the session hands back to Unregister when it ends: a constant cost per
  // connection, however many are open.
  SessionList::iterator Register(const std::shared_ptr<Session>& session);
  void Unregister(SessionList::iterator place);
  std::size_t OpenConnections() {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    return sessions_.size();
  }
  bool stopping() {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    return stopping_;
  }

  // Answers kept in memory because the spool could not take them share one
  // bound: TakeAnswerMemory sets size bytes of it aside, or says there is
  // not that much left; GiveAnswerMemory hands bytes back.
  bool TakeAnswerMemory(std::uint64_t size) {
    std::uint64_t held = answerMemory_.load();
    do {
      if (size > config_.totalAnswerMemory - held) return false;
    } while (!answerMemory_.compare_exchange_weak(held, held + size));
    return true;
  }
  void GiveAnswerMemory(std::uint64_t size) { answerMemory_.fetch_sub(size); }
  std::uint64_t AnswerMemoryHeld() const { return answerMemory_.load(); }

 private:
  void Accept();
  // Starts a session on a connection just accepted, or answers 503 when
  // the host has as many as it may have.
  void Serve(tcp::socket socket);
  void WaitForHangup();
  void Stop();
  // The sessions open now. A copy: each session takes itself out of the
  // list when it ends.
  std::vector<std::weak_ptr<Session>> OpenSessions() {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    return {sessions_.begin(), sessions_.end()};
  }

  const ExtensionModule& module_;
  const ServerConfig& config_;
  // Before the I/O context: sessions it still holds when it goes give
  // their memory back here.
  std::atomic<std::uint64_t> answerMemory_{0};
  asio::io_context ioc_;
  // The acceptor, the signals and the retry timer share one strand: with
  // several I/O threads, a stop signal would otherwise close the acceptor
  // while an accept handler on another thread is using it.
  asio::strand<asio::io_context::executor_type> control_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::signal_set hangups_;  // SIGHUP: nothing to reload, so logged and let be
  asio::steady_timer retry_;
  asio::steady_timer drain_;  // after a stop: ends the connections still open
  asio::thread_pool workers_;
  std::mutex sessionsLock_;
  SessionList sessions_;
  bool stopping_ = false;
};

// One connection: reads its request, has the extension answer it on a
// worker, and streams the answer out while the extension writes it.
//
// Everything but the outbox runs on the connection's strand. The outbox
// (queued_, the spool's published range, held_ and their flags, under
// outLock_) is shared with the worker thread that runs the extension:
// WriteClient fills it through Write, and the strand empties it onto the
// socket, first the window, then the spool, then what is held in memory.
// Write puts in the window what fits, and the rest in the spool or, when
// the spool cannot take it, in memory within the host's bounds; it never
// waits for the client, since the extension holds its lock through
// WriteClient and a Write that waited for one slow client would hold up
// every other request. An answer that finds room nowhere is refused with
// 503 when none of it has been taken yet, and cut otherwise.
class Session : public std::enable_shared_from_this<Session>, public ResponseSink {
 public:
  ~Session() override {
    GiveHeldMemoryBack();
    if (registered_) server_.Unregister(place_);
  }
  // Makes the session one that a stop reaches.
  void Register() {
    place_ = server_.Register(shared_from_this());
    registered_ = true;
  }

  Session(tcp::socket socket, Server& server)
      : stream_(std::move(socket)),
        executor_(stream_.get_executor()),
        server_(server),
        sendWatch_(executor_),
        stopGrace_(executor_) {
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      remoteAddress_ = peer.address().to_string();
      client_ = remoteAddress_ + ":" + std::to_string(peer.port());
    }
  }

  void Start() {
    asio::dispatch(executor_,
                   beast::bind_front_handler(&Session::Read, shared_from_this()));
  }

  // On stop: a connection that lingers after its answer is closed, and so
  // is one that has sent nothing, after a moment: bytes the system has
  // handed to a read that has not yet returned are invisible until it
  // returns. One whose request has begun to arrive is read to its end and
  // answered, as are requests under way.
  void StopIfIdle() {
    asio::dispatch(executor_, [self = shared_from_this()] {
      if (self->state_ == State::kLingering) {
        self->Close();
      } else if (self->state_ == State::kReading && !self->ReceivedAny()) {
        self->stopGrace_.expires_after(std::chrono::milliseconds(250));
        self->stopGrace_.async_wait([self](beast::error_code ec) {
          if (!ec && self->state_ == State::kReading && !self->ReceivedAny()) self->Close();
        });
      }
    });
  }

  // When the drain timeout is over: whatever is left ends now.
  void Abandon() {
    asio::dispatch(executor_, [self = shared_from_this()] {
      if (self->state_ == State::kAnswering) {
        self->Fail("host stopping");
      } else {
        self->Close();
      }
    });
  }

  // WriteClient, on the extension's worker thread. Bytes go to the window
  // while it has room and nothing is waiting before them; the strand sends
  // the window, then the spool, then memory, so the answer keeps its order.
  // Where the rest waits is settled before any byte is taken, so that an
  // answer with no room anywhere can still be refused whole.
  bool Write(std::string_view bytes) override {
    if (refused_) return false;
    std::unique_lock<std::mutex> lock(outLock_);
    if (failed_) return false;
    const bool first = !started_;
    std::size_t window = 0;
    if (spoolEnd_ == spoolSent_ && held_.empty() && queued_.size() < kSendWindow) {
      window = std::min(bytes.size(), kSendWindow - queued_.size());
    }
    lock.unlock();
    std::string_view rest = bytes.substr(window);
    const Place place = rest.empty() ? Place::kWindow : Settle(rest.size());
    if (place == Place::kNowhere) {
      if (first) {
        refused_ = true;
        LogNoRoom("refused the answer to " + client_ + " with 503", bytes.size());
      } else {
        answerBytes_ += bytes.size();
        LogNoRoom("cut the answer to " + client_, answerBytes_);
        CutFromWorker("no room");
      }
      return false;
    }
    answerBytes_ += bytes.size();
    lock.lock();
    started_ = true;
    if (window > 0) {
      queued_.append(bytes.data(), window);
      WakeSender();
    }
    lock.unlock();
    if (place == Place::kSpool) rest = SpoolAll(rest);
    if (rest.empty()) return true;
    // Memory was set aside already, or the spool failed part way and the
    // rest needs it now.
    if (place != Place::kMemory && !TakeMemory(rest.size())) {
      LogNoRoom("cut the answer to " + client_, answerBytes_);
      CutFromWorker("no room");
      return false;
    }
    Hold(rest);
    return true;
  }

 private:
  enum class State { kReading, kAnswering, kLingering, kClosed };
  // Where the part of a write past the window waits for the client.
  enum class Place { kWindow, kSpool, kMemory, kNowhere };

  // Bytes of its answer a connection holds at most in each of its two
  // buffers: one on its way to the socket, one filling behind it. Large
  // enough that a socket write moves a good piece, small enough that
  // thousands of connections fit in memory. Answers held in memory are
  // kept in pieces of this size, each given back once it is on its way.
  static constexpr std::size_t kSendWindow = 128 * 1024;
  // Bytes written to the spool at a time before the strand hears of them.
  static constexpr std::size_t kSpoolPiece = 1024 * 1024;

  // Has the strand send what is queued, unless it is already at it. With
  // outLock_ held.
  void WakeSender() {
    if (writing_) return;
    writing_ = true;
    asio::post(executor_, beast::bind_front_handler(&Session::SendQueued, shared_from_this()));
  }

  // Finds room for size bytes past the window: in the spool, made on first
  // need, else in memory. A spool that cannot be made or has not the room
  // is not tried again for this answer, and said once in the log. On the
  // worker, without outLock_.
  Place Settle(std::uint64_t size) {
    if (!spoolBroken_) {
      std::string error;
      if (!spool_) spool_ = SpoolFile::Create(server_.config().spoolDir, error);
      if (spool_ && spool_->Reserve(size, error)) return Place::kSpool;
      SpoolFailed(error);
    }
    return TakeMemory(size) ? Place::kMemory : Place::kNowhere;
  }

  void SpoolFailed(const std::string& error) {
    spoolBroken_ = true;
    spoolError_ = error;
    // The client's address and port find the request's own line in the log.
    LogMessage("warning: cannot spool the answer to " + client_ + " in '" +
               EscapeForLog(server_.config().spoolDir) + "' (" + error + "): the rest of it waits in memory");
  }

  // Writes bytes to the spool a piece at a time, so that the strand can
  // send the first pieces while the rest are written, and without the lock,
  // so that it is never kept waiting by the disk. Returns what the spool
  // did not take (empty unless it failed despite the room set aside).
  std::string_view SpoolAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kSpoolPiece);
      std::string error;
      const std::size_t put = spool_->Append(piece, error);
      bytes.remove_prefix(put);
      if (put > 0) {
        std::lock_guard<std::mutex> lock(outLock_);
        spoolEnd_ += put;
        WakeSender();
      }
      if (put < piece.size()) {
        SpoolFailed(error);
        break;
      }
    }
    return bytes;
  }

  // Sets size bytes of memory aside for this answer, within its own bound
  // and the host's.
  bool TakeMemory(std::uint64_t size) {
    std::lock_guard<std::mutex> lock(outLock_);
    if (size > server_.config().answerMemory - std::min(server_.config().answerMemory, heldMemory_)) return false;
    if (!server_.TakeAnswerMemory(size)) return false;
    heldMemory_ += size;
    return true;
  }

  // Copies bytes, for which memory is set aside, behind what waits.
  void Hold(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(outLock_);
    // Cut meanwhile: nothing more goes out, and what was set aside comes
    // back when the session ends.
    if (failed_) return;
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kSendWindow);
      held_.emplace_back(piece);
      bytes.remove_prefix(piece.size());
    }
    WakeSender();
  }

  // Gives back the memory of what is still held (a cut answer's). With
  // outLock_ held, or alone.
  void GiveHeldMemoryBack() {
    std::deque<std::string>().swap(held_);
    server_.GiveAnswerMemory(heldMemory_);
    heldMemory_ = 0;
  }

  void LogNoRoom(const std::string& what, std::uint64_t size) {
    LogMessage("warning: " + what + ": its " + std::to_string(size) + " bytes fit neither in the spool (" +
               (spoolError_.empty() ? std::string("not tried") : spoolError_) + ") nor in memory (" +
               std::to_string(server_.AnswerMemoryHeld() / kMiB) + " of " +
               std::to_string(server_.config().totalAnswerMemory / kMiB) + " MiB held for answers, " +
               std::to_string(server_.config().answerMemory / kMiB) + " MiB at most for one)");
  }

  // Ends an answer that has begun but cannot go on: no more of it is taken,
  // and the strand closes the connection.
  void CutFromWorker(std::string_view reason) {
    {
      std::lock_guard<std::mutex> lock(outLock_);
      failed_ = true;
    }
    asio::post(executor_, [self = shared_from_this(), reason] { self->Fail(reason); });
  }

  // Whether any of the request has come: parsed, buffered, or waiting in
  // the socket. On the strand.
  bool ReceivedAny() {
    if ((parser_ && parser_->got_some()) || buffer_.size() > 0) return true;
    beast::error_code ec;
    const std::size_t waiting = stream_.socket().available(ec);
    return !ec && waiting > 0;
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.config().headerLimit));
    parser_->body_limit(server_.config().bodyLimit);
    stream_.expires_after(server_.config().readTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t /*bytes*/) {
    if (state_ == State::kClosed) return;
    if (ec == beast::error::timeout) {
      // The stream closed the socket; a client that never finished its
      // request hears nothing more.
      LogAccess(client_, "-", 408, "-", 0);
      state_ = State::kClosed;
      return;
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == asio::error::operation_aborted) {
      Close();
      return;
    }
    stream_.expires_never();
    if (ec) {
      if (IsParseError(ec)) {
        Answer(HostResponse(400, "Bad Request"), 400, "-");
      } else {
        Close();
      }
      return;
    }

    // One request per connection: the extension's answers are HTTP/1.0
    // without keep-alive and the host's own say "Connection: close", so the
    // client knows that the connection ends with the answer and sends any
    // request it pipelined behind this one again on a new connection.
    const auto& request = parser_->get();
    const http::verb method = request.method();
    head_ = method == http::verb::head;
    const std::string target(request.target());
    requestLine_ = std::string(request.method_string()) + " " + target + " HTTP/" +
                   std::to_string(request.version() / 10) + "." +
                   std::to_string(request.version() % 10);
    const std::size_t question = target.find('?');
    ExtensionRequest call;
    call.path = target.substr(0, question);
    if (question != std::string::npos) call.query = target.substr(question + 1);
    if (method == http::verb::unknown) {
      Answer(HostResponse(501, "Not Implemented", kAllowed), 501, "-");
      return;
    }
    bool served = false;
    for (const std::string& path : server_.config().scriptPaths) served = served || call.path == path;
    if (!served) {
      Answer(HostResponse(404, "Not Found"), 404, "-");
      return;
    }
    if (head_) {
      // No one reads the body of a HEAD: the extension is not asked for it.
      Answer(std::string(kHeadOfScript), 200, "-");
      return;
    }
    if (method != http::verb::get && method != http::verb::post) {
      Answer(HostResponse(405, "Method Not Allowed", kAllowed), 405, "-");
      return;
    }
    call.method = std::string(request.method_string());
    call.protocol = "HTTP/" + std::to_string(request.version() / 10) + "." +
                    std::to_string(request.version() % 10);
    if (auto type = request.find(http::field::content_type); type != request.end()) {
      call.contentType = std::string(type->value());
    }
    call.body = request.body();
    call.remoteAddress = remoteAddress_;

    state_ = State::kAnswering;
    // The extension may block (it serialises its requests), so it runs on a
    // worker; the work guard keeps the I/O threads alive meanwhile.
    asio::post(server_.workers(), [self = shared_from_this(), call = std::move(call),
                                   work = asio::make_work_guard(server_.ioc())]() mutable {
      ExtensionResult result = CallExtension(self->server_.module(), call, *self);
      asio::post(self->executor_,
                 [self, result = std::move(result), work = std::move(work)]() mutable {
                   self->OnExtensionDone(std::move(result));
                 });
    });
  }

  void OnExtensionDone(ExtensionResult result) {
    if (refused_) {
      // None of the answer was taken: the client hears why, and may retry.
      Answer(HostResponse(503, "Service Unavailable", "Retry-After: 5\r\n"), 503,
             result.logText.empty() ? "-" : result.logText);
      return;
    }
    if (result.bytesWritten == 0 && failure_.empty()) {
      // Nothing has gone out, so the host can still say what happened.
      Answer(HostResponse(500, "Internal Server Error"), 500,
             result.logText.empty() ? "-" : result.logText);
      return;
    }
    // An extension that fails after writing has had its bytes sent (or on
    // their way): they go out whole and the connection closes after them.
    status_ = result.httpStatusCode;
    logText_ = std::move(result.logText);
    answerDone_ = true;
    bool idle = false;
    {
      std::lock_guard<std::mutex> lock(outLock_);
      idle = !writing_;
    }
    if (idle || !failure_.empty()) Finish();
  }

  // Sends an answer the host makes itself.
  void Answer(std::string bytes, unsigned status, std::string logText) {
    if (state_ == State::kClosed) return;
    state_ = State::kAnswering;
    status_ = status;
    logText_ = std::move(logText);
    // A HEAD gets what a GET would, without the body.
    const std::string_view part =
        head_ ? std::string_view(bytes).substr(0, bytes.find("\r\n\r\n") + 4) : std::string_view(bytes);
    answerBytes_ = part.size();
    answerDone_ = true;
    {
      std::lock_guard<std::mutex> lock(outLock_);
      queued_.assign(part);
      writing_ = true;
    }
    SendQueued();
  }

  // Moves what the extension has queued onto the socket: the window's
  // bytes, else the next window's worth of the spool, else the next piece
  // held in memory. With nothing queued, stops writing until Write queues
  // more.
  void SendQueued() {
    if (!failure_.empty()) return;
    std::uint64_t spoolFrom = 0;
    std::size_t spooled = 0;
    {
      std::lock_guard<std::mutex> lock(outLock_);
      inFlight_.swap(queued_);
      queued_.clear();
      if (inFlight_.empty()) {
        // Written before being published: the range is whole in the file,
        // and Write only appends past it.
        spoolFrom = spoolSent_;
        spooled = static_cast<std::size_t>(std::min<std::uint64_t>(spoolEnd_ - spoolSent_, kSendWindow));
        spoolSent_ += spooled;
        if (spooled == 0 && !held_.empty()) {
          inFlight_.swap(held_.front());
          held_.pop_front();
          heldMemory_ -= inFlight_.size();
          server_.GiveAnswerMemory(inFlight_.size());
        }
      }
      writing_ = !inFlight_.empty() || spooled > 0;
    }
    if (spooled > 0) {
      inFlight_.resize(spooled);
      std::string error;
      if (!spool_->Read(spoolFrom, inFlight_.data(), spooled, error)) {
        LogMessage("cannot read back the spooled answer to " + client_ + ": " + error);
        Fail("spool unreadable");
        return;
      }
    }
    if (inFlight_.empty()) {
      if (answerDone_) Finish();
      return;
    }
    inFlightSent_ = 0;
    SendSome();
  }

  void SendSome() {
    if (!watching_) {
      watching_ = true;
      lastProgress_ = std::chrono::steady_clock::now();
      lastAcked_ = Acknowledged();
      Watch();
    }
    writeInFlight_ = true;
    stream_.async_write_some(
        asio::buffer(inFlight_.data() + inFlightSent_, inFlight_.size() - inFlightSent_),
        beast::bind_front_handler(&Session::OnSent, shared_from_this()));
  }

  void OnSent(beast::error_code ec, std::size_t bytes) {
    writeInFlight_ = false;
    sent_ += bytes;
    inFlightSent_ += bytes;
    if (bytes > 0) lastProgress_ = std::chrono::steady_clock::now();
    if (!failure_.empty()) return;
    if (ec) {
      Fail(ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
                   ec == asio::error::eof || ec == asio::error::not_connected
               ? "client gone"
               : "write failed");
      return;
    }
    if (inFlightSent_ < inFlight_.size()) {
      SendSome();
      return;
    }
    SendQueued();
  }

  // Bytes of the answer the client's side has acknowledged: those the
  // socket took less those still in its send queue.
  std::uint64_t Acknowledged() {
    const std::int64_t queued = UnsentBytes(static_cast<std::uintptr_t>(stream_.socket().native_handle()));
    if (queued < 0) return lastAcked_;
    return sent_ - std::min<std::uint64_t>(sent_, static_cast<std::uint64_t>(queued));
  }

  // The send timeout is the longest the client may go without taking a
  // byte, not a limit on the whole answer. A write that waits is not enough
  // to tell: the kernel holds megabytes for a connection and lets the next
  // write in only when a good part of them has gone, which a slow reader may
  // take longer than the timeout to read. So progress is also what the
  // client acknowledges, looked at a few times per timeout. While nothing
  // is being written (the extension is still at work) the clock stops.
  void Watch() {
    const auto timeout = server_.config().sendTimeout;
    sendWatch_.expires_after(std::min<std::chrono::steady_clock::duration>(timeout / 4, std::chrono::seconds(1)));
    sendWatch_.async_wait(beast::bind_front_handler(&Session::OnWatch, shared_from_this()));
  }

  void OnWatch(beast::error_code ec) {
    if (ec || !failure_.empty() || finished_ || !writeInFlight_) {
      watching_ = false;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t acked = Acknowledged(); acked != lastAcked_) {
      lastAcked_ = acked;
      lastProgress_ = now;
    }
    if (now - lastProgress_ >= server_.config().sendTimeout) {
      watching_ = false;
      Fail("send timeout");
      return;
    }
    Watch();
  }

  // The answer cannot reach the client whole: stops the extension's writes,
  // closes the connection, and logs once the extension has returned.
  void Fail(std::string_view reason) {
    if (!failure_.empty()) return;
    failure_ = reason;
    {
      std::lock_guard<std::mutex> lock(outLock_);
      failed_ = true;
      writing_ = false;
      queued_.clear();
      GiveHeldMemoryBack();
    }
    sendWatch_.cancel();
    Close();
    if (answerDone_) Finish();
  }

  // The whole answer has been handed over, or the connection has failed:
  // logs the request, then lingers or closes.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    sendWatch_.cancel();
    // The extension has returned, so nothing writes to the spool any more;
    // closing it gives its disk space back before the request is logged.
    spool_.reset();
    if (failure_.empty() && sent_ == answerBytes_) {
      LogAccess(client_, requestLine_, status_, logText_, sent_);
    } else {
      LogAccess(client_, requestLine_, status_, logText_, sent_,
                CutAnswer{answerBytes_, failure_.empty() ? std::string_view("write failed") : failure_});
    }
    {
      std::lock_guard<std::mutex> lock(outLock_);
      std::string().swap(queued_);
      GiveHeldMemoryBack();
    }
    std::string().swap(inFlight_);
    if (!failure_.empty() || state_ == State::kClosed) {
      Close();
      return;
    }
    // Half-close, then read what the client may still send until it closes:
    // closing with unread input would reset the connection and could destroy
    // the answer before the client has read it.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (server_.stopping()) {
      Close();
      return;
    }
    state_ = State::kLingering;
    stream_.expires_after(std::chrono::seconds(2));
    Drain();
  }

  void Drain() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || self->state_ != State::kLingering) {
                                self->Close();
                              } else {
                                self->Drain();
                              }
                            });
  }

  void Close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  const beast::tcp_stream::executor_type executor_;  // the strand, also for the worker to post to
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string client_ = "-";
  std::string remoteAddress_;
  std::string requestLine_ = "-";
  Server::SessionList::iterator place_;  // in the server's list, while registered_
  bool registered_ = false;
  bool head_ = false;  // the request is a HEAD: the answer goes without its body
  std::array<char, 4096> scratch_{};
  State state_ = State::kReading;

  // The answer. Written by the thread that produces it (the worker during
  // the extension's call), read on the strand once answerDone_ is set.
  std::uint64_t answerBytes_ = 0;   // the answer's bytes, for a HEAD its headers only
  bool spoolBroken_ = false;        // the spool could not be made or take more: the rest waits in memory
  std::string spoolError_;          // why
  bool refused_ = false;            // no room anywhere for an answer not begun: the host answers 503
  // Made by the worker, read by the strand in the range published under
  // outLock_, closed by the strand once the extension has returned.
  std::unique_ptr<SpoolFile> spool_;
  // On the strand only.
  bool answerDone_ = false;         // no more bytes will be queued
  bool finished_ = false;           // logged
  std::string_view failure_;        // why the answer is cut; empty while all goes well
  std::string logText_ = "-";
  unsigned status_ = 0;
  std::string inFlight_;            // on the socket now
  std::size_t inFlightSent_ = 0;
  std::uint64_t sent_ = 0;          // taken by the socket
  bool writeInFlight_ = false;
  asio::steady_timer sendWatch_;    // the send timeout, while a write waits
  asio::steady_timer stopGrace_;    // on stop, for a request that may be arriving
  bool watching_ = false;
  std::chrono::steady_clock::time_point lastProgress_;
  std::uint64_t lastAcked_ = 0;

  // The outbox, shared with the worker.
  std::mutex outLock_;
  std::string queued_;              // taken from the extension, not yet on the socket
  std::uint64_t spoolEnd_ = 0;      // bytes written to the spool
  std::uint64_t spoolSent_ = 0;     // of those, taken by the strand; all queued_ comes before the rest
  std::deque<std::string> held_;    // after the spool's bytes: pieces kept in memory
  std::uint64_t heldMemory_ = 0;    // set aside for this answer, of the host's bound
  bool started_ = false;            // some of the answer has been taken
  bool writing_ = false;            // the strand has bytes to send, or is sending
  bool failed_ = false;             // nothing more can be sent
};

Server::SessionList::iterator Server::Register(const std::shared_ptr<Session>& session) {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  return sessions_.insert(sessions_.end(), session);
}

void Server::Unregister(SessionList::iterator place) {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  sessions_.erase(place);
  // The last connection of a stop has ended: the drain's timer, which
  // would keep the host running, is not needed any more.
  if (stopping_ && sessions_.empty()) asio::post(control_, [this] { drain_.cancel(); });
}

void Server::Serve(tcp::socket socket) {
  if (OpenConnections() >= config_.maxConnections) {
    // Full: a short answer and a close now, so that the accept queue keeps
    // moving and the clients already in are served, not starved.
    beast::error_code ignored;
    const std::string busy = HostResponse(503, "Service Unavailable");
    asio::write(socket, asio::buffer(busy), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return;
  }
  auto session = std::make_shared<Session>(std::move(socket), *this);
  session->Register();
  session->Start();
}

void Server::Accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      if (!acceptor_.is_open()) return;
      // Out of descriptors and the like: wait a little instead of spinning.
      LogMessage("accept failed: " + ec.message());
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](beast::error_code waitError) {
        if (!waitError) Accept();
      });
      return;
    }
    // Accepted just as a stop closed the acceptor: a connection received
    // like the others, so it is served like them.
    Serve(std::move(socket));
    if (acceptor_.is_open()) Accept();
  });
}

void Server::WaitForHangup() {
  hangups_.async_wait([this](beast::error_code waitError, int) {
    if (waitError) return;
    LogMessage("SIGHUP: nothing to reload; serving on");
    WaitForHangup();
  });
}

void Server::Stop() {
  LogMessage("stopping after the requests already received");
  beast::error_code ignored;
  // A second signal gets the default action and ends the process at once.
  signals_.clear(ignored);
  hangups_.cancel(ignored);
  retry_.cancel();
  {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    stopping_ = true;
  }
  // The connections the system has accepted for the host but the host has
  // not taken yet hold requests received too: they are taken now, and the
  // acceptor closes after them, so that none of them is reset.
  acceptor_.cancel(ignored);
  acceptor_.non_blocking(true, ignored);
  for (;;) {
    tcp::socket socket(asio::make_strand(ioc_));
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) break;
    Serve(std::move(socket));
  }
  acceptor_.close(ignored);
  const std::vector<std::weak_ptr<Session>> sessions = OpenSessions();
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->StopIfIdle();
  }
  if (sessions.empty()) return;
  drain_.expires_after(config_.drainTimeout);
  drain_.async_wait([this](beast::error_code waitError) {
    if (waitError) return;
    const std::vector<std::weak_ptr<Session>> left = OpenSessions();
    LogMessage("drain timeout: ending " + std::to_string(left.size()) + " connection(s) still open");
    for (const auto& weak : left) {
      if (auto session = weak.lock()) session->Abandon();
    }
  });
}

int Server::Run() {
  beast::error_code ec;
  // Taken over before the "listening" line, so that a signal sent once the
  // host is known to be up never meets the default action.
  for (const int number : StopSignals()) signals_.add(number, ec);
  const std::vector<int> ignored = IgnoredSignals();
  for (const int number : ignored) hangups_.add(number, ec);
  ec.clear();
  const tcp::endpoint endpoint(asio::ip::make_address(config_.address, ec), config_.port);
  if (!ec) acceptor_.open(endpoint.protocol(), ec);
  if (!ec && ReuseListeningAddress()) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    LogMessage("cannot listen on " + config_.address + ":" + std::to_string(config_.port) + ": " +
               ec.message());
    return 1;
  }
  const tcp::endpoint bound = acceptor_.local_endpoint();
  const std::string shown = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                     : bound.address().to_string();
  LogMessage("listening on " + shown + ":" + std::to_string(bound.port()));

  signals_.async_wait([this](beast::error_code waitError, int) {
    if (!waitError) Stop();
  });
  if (!ignored.empty()) WaitForHangup();
  Accept();

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < config_.ioThreads; ++i) threads.emplace_back([this] { ioc_.run(); });
  ioc_.run();
  for (std::thread& thread : threads) thread.join();
  workers_.join();
  LogMessage("stopped");
  return 0;
}

}  // namespace

int RunServer(const ExtensionModule& module, const ServerConfig& config) {
  IgnoreBrokenPipes();
  Server server(module, config);
  return server.Run();
}

}  // namespace vtx::isapi

#include "isapi/host_server.h"


// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdint>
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
// the extension.
std::string HostResponse(unsigned status, std::string_view reason) {
  const std::string body = std::string(reason) + "\n";
  std::string response = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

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
        workers_(config.workerThreads) {}

  int Run();

  const ExtensionModule& module() const { return module_; }
  const ServerConfig& config() const { return config_; }
  asio::thread_pool& workers() { return workers_; }
  asio::io_context& ioc() { return ioc_; }

  using SessionList = std::list<std::weak_ptr<Session>>;
  // Adds a session to those a stop must reach and gives its place, which
  // the session hands back to Unregister when it ends: a constant cost per
  // connection, however many are open. False when already stopping.
  bool Register(const std::shared_ptr<Session>& session, SessionList::iterator& place);
  void Unregister(SessionList::iterator place);
  std::size_t OpenConnections() {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    return sessions_.size();
  }
  bool stopping() {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    return stopping_;
  }

 private:
  void Accept();
  void WaitForHangup();
  void Stop();

  const ExtensionModule& module_;
  const ServerConfig& config_;
  asio::io_context ioc_;
  // The acceptor, the signals and the retry timer share one strand: with
  // several I/O threads, a stop signal would otherwise close the acceptor
  // while an accept handler on another thread is using it.
  asio::strand<asio::io_context::executor_type> control_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::signal_set hangups_;  // SIGHUP: nothing to reload, so logged and let be
  asio::steady_timer retry_;
  asio::thread_pool workers_;
  std::mutex sessionsLock_;
  SessionList sessions_;
  bool stopping_ = false;
};

// One connection: reads its request, has the extension answer it on a
// worker, and streams the answer out while the extension writes it.
//
// Everything but the outbox runs on the connection's strand. The outbox
// (queued_, the spool's published range and their flags, under outLock_) is
// shared with the worker thread that runs the extension: WriteClient fills
// it through Write, and the strand empties it onto the socket, first what
// is in memory, then what is in the spool. Write puts in memory what fits in
// the window and the rest in the spool, and returns at once: the extension
// holds its lock through WriteClient, so a Write that waited for one slow
// client would hold up every other request. Only when the spool cannot be
// made or written does Write wait for the window to empty. So a connection
// never holds more than two windows of its answer in memory, however large
// the page and however slow the client.
class Session : public std::enable_shared_from_this<Session>, public ResponseSink {
 public:
  ~Session() override {
    if (registered_) server_.Unregister(place_);
  }
  // Makes the session one that a stop reaches; false when stopping.
  bool Register() {
    registered_ = server_.Register(shared_from_this(), place_);
    return registered_;
  }

  Session(tcp::socket socket, Server& server)
      : stream_(std::move(socket)),
        executor_(stream_.get_executor()),
        server_(server),
        sendWatch_(executor_) {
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

  // On stop: connections still waiting for their request, or lingering
  // after their answer, are closed; requests under way run to the end.
  void StopIfIdle() {
    asio::dispatch(executor_, [self = shared_from_this()] {
      if (self->state_ == State::kReading || self->state_ == State::kLingering) {
        self->Close();
      }
    });
  }

  // WriteClient, on the extension's worker thread. Bytes go to the window
  // while it has room and nothing is waiting in the spool before them, the
  // rest to the spool; the order of the answer is kept, since the strand
  // sends the window before the spool. Without a spool it waits while the
  // window is full. That wait always ends: the strand frees the window as
  // the client reads, and fails the connection (which ends it with false)
  // once the client has taken nothing for the send timeout.
  bool Write(std::string_view bytes) override {
    bytes = HeadPart(bytes);
    answerBytes_ += bytes.size();
    std::unique_lock<std::mutex> lock(outLock_);
    while (!bytes.empty()) {
      if (failed_) return false;
      if (spoolEnd_ == spoolSent_ && queued_.size() < kSendWindow) {
        const std::size_t take = std::min(bytes.size(), kSendWindow - queued_.size());
        queued_.append(bytes.data(), take);
        bytes.remove_prefix(take);
        WakeSender();
      } else if (!spoolBroken_) {
        // The file is written without the lock, so that the strand is never
        // kept waiting by the disk; a piece at a time, so that it can send
        // the first ones while the rest are written.
        lock.unlock();
        const std::size_t put = Spool(bytes.substr(0, kSpoolPiece));
        lock.lock();
        spoolEnd_ += put;
        bytes.remove_prefix(put);
        if (put > 0) WakeSender();
      } else {
        room_.wait(lock, [&] { return failed_ || (spoolEnd_ == spoolSent_ && queued_.size() < kSendWindow); });
      }
    }
    return true;
  }

 private:
  enum class State { kReading, kAnswering, kLingering, kClosed };

  // Bytes of its answer a connection holds at most in each of its two
  // buffers: one on its way to the socket, one filling behind it. Large
  // enough that a socket write moves a good piece, small enough that
  // thousands of connections fit in memory.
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

  // Appends bytes to the spool, made on first need, and returns how many it
  // took. When the spool cannot be made or takes less, logs why once and
  // marks it broken: the rest of the answer then waits for the client
  // rather than being lost. On the worker, without outLock_.
  std::size_t Spool(std::string_view bytes) {
    std::string error;
    if (!spool_) spool_ = SpoolFile::Create(server_.config().spoolDir, error);
    const std::size_t put = spool_ ? spool_->Append(bytes, error) : 0;
    if (put < bytes.size()) {
      spoolBroken_ = true;
      // The client's address and port find the request's own line in the log.
      LogMessage("warning: cannot spool the answer to " + client_ + " in '" +
                 EscapeForLog(server_.config().spoolDir) + "' (" + error +
                 "): the rest of it waits for the client");
    }
    return put;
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
    head_ = request.method() == http::verb::head;
    const std::string target(request.target());
    requestLine_ = std::string(request.method_string()) + " " + target + " HTTP/" +
                   std::to_string(request.version() / 10) + "." +
                   std::to_string(request.version() % 10);
    const std::size_t question = target.find('?');
    ExtensionRequest call;
    call.path = target.substr(0, question);
    if (question != std::string::npos) call.query = target.substr(question + 1);
    bool served = false;
    for (const std::string& path : server_.config().scriptPaths) served = served || call.path == path;
    if (!served) {
      Answer(HostResponse(404, "Not Found"), 404, "-");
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
    // The extension may block (it serialises its requests, and Write waits
    // for the client), so it runs on a worker; the work guard keeps the I/O
    // threads alive meanwhile.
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
    if (result.bytesWritten == 0) {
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
    const std::string_view part = HeadPart(bytes);
    answerBytes_ = part.size();
    answerDone_ = true;
    {
      std::lock_guard<std::mutex> lock(outLock_);
      queued_.assign(part);
      writing_ = true;
    }
    SendQueued();
  }

  // HEAD gets what GET would get, without the body: of what the answer
  // writes, the part up to and with the first empty line. Runs on whichever
  // thread writes the answer, one at a time.
  std::string_view HeadPart(std::string_view bytes) {
    if (!head_) return bytes;
    static constexpr std::string_view kHeaderEnd = "\r\n\r\n";
    if (headMatched_ == kHeaderEnd.size()) return {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // The only part of "\r\n\r\n" that is also its start is "\r".
      if (bytes[i] == kHeaderEnd[headMatched_]) {
        ++headMatched_;
      } else {
        headMatched_ = bytes[i] == '\r' ? 1 : 0;
      }
      if (headMatched_ == kHeaderEnd.size()) return bytes.substr(0, i + 1);
    }
    return bytes;
  }

  // Moves what the extension has queued onto the socket: the window's
  // bytes, else the next window's worth of the spool. With nothing queued,
  // stops writing until Write queues more.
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
      }
      writing_ = !inFlight_.empty() || spooled > 0;
    }
    room_.notify_all();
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
    }
    room_.notify_all();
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
  std::size_t headMatched_ = 0;     // of "\r\n\r\n", for a HEAD
  std::uint64_t answerBytes_ = 0;   // the answer's bytes, for a HEAD its headers only
  bool spoolBroken_ = false;        // the spool could not be made or written: Write waits instead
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
  bool watching_ = false;
  std::chrono::steady_clock::time_point lastProgress_;
  std::uint64_t lastAcked_ = 0;

  // The outbox, shared with the worker.
  std::mutex outLock_;
  std::condition_variable room_;    // signalled when queued_ or the spool empties, or failed_ is set
  std::string queued_;              // taken from the extension, not yet on the socket
  std::uint64_t spoolEnd_ = 0;      // bytes written to the spool
  std::uint64_t spoolSent_ = 0;     // of those, taken by the strand; all queued_ comes before the rest
  bool writing_ = false;            // the strand has queued_ or spooled bytes to send, or is sending
  bool failed_ = false;             // nothing more can be sent
};

bool Server::Register(const std::shared_ptr<Session>& session, SessionList::iterator& place) {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  if (stopping_) return false;
  place = sessions_.insert(sessions_.end(), session);
  return true;
}

void Server::Unregister(SessionList::iterator place) {
  std::lock_guard<std::mutex> lock(sessionsLock_);
  sessions_.erase(place);
}

void Server::Accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      LogMessage("accept failed: " + ec.message());
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](beast::error_code waitError) {
        if (!waitError) Accept();
      });
      return;
    }
    if (OpenConnections() >= config_.maxConnections) {
      // Full: a short answer and a close now, so that the accept queue keeps
      // moving and the clients already in are served, not starved.
      beast::error_code ignored;
      const std::string busy = HostResponse(503, "Service Unavailable");
      asio::write(socket, asio::buffer(busy), ignored);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      Accept();
      return;
    }
    auto session = std::make_shared<Session>(std::move(socket), *this);
    if (session->Register()) session->Start();
    Accept();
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
  LogMessage("stopping after the requests under way");
  beast::error_code ignored;
  // A second signal gets the default action and ends the process at once.
  signals_.clear(ignored);
  hangups_.cancel(ignored);
  acceptor_.close(ignored);
  retry_.cancel();
  // A copy: each session takes itself out of the list when it ends.
  std::vector<std::weak_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    stopping_ = true;
    sessions.assign(sessions_.begin(), sessions_.end());
  }
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->StopIfIdle();
  }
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

#include "isapi/host_server.h"

// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "isapi/host_call.h"
#include "isapi/host_log.h"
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

class Session : public std::enable_shared_from_this<Session> {
 public:
  ~Session() {
    if (registered_) server_.Unregister(place_);
  }
  // Makes the session one that a stop reaches; false when stopping.
  bool Register() {
    registered_ = server_.Register(shared_from_this(), place_);
    return registered_;
  }

  Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      remoteAddress_ = peer.address().to_string();
      client_ = remoteAddress_ + ":" + std::to_string(peer.port());
    }
  }

  void Start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::Read, shared_from_this()));
  }

  // On stop: connections still waiting for their request, or lingering
  // after their answer, are closed; requests under way run to the end.
  void StopIfIdle() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->state_ == State::kReading || self->state_ == State::kLingering) {
        self->Close();
      }
    });
  }

 private:
  enum class State { kReading, kWorking, kWriting, kLingering, kClosed };

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.config().headerLimit));
    parser_->body_limit(server_.config().bodyLimit);
    stream_.expires_after(server_.config().timeout);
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
    if (ec) {
      if (IsParseError(ec)) {
        Answer(HostResponse(400, "Bad Request"), 400, "-");
      } else {
        Close();
      }
      return;
    }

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

    state_ = State::kWorking;
    stream_.expires_never();
    // The extension may block (it serialises its requests), so it runs on a
    // worker; the work guard keeps the I/O threads alive meanwhile.
    asio::post(server_.workers(), [self = shared_from_this(), call = std::move(call),
                                   work = asio::make_work_guard(server_.ioc())]() mutable {
      ExtensionResult result = CallExtension(self->server_.module(), call);
      asio::post(self->stream_.get_executor(),
                 [self, result = std::move(result), work = std::move(work)]() mutable {
                   self->OnExtensionDone(std::move(result));
                 });
    });
  }

  void OnExtensionDone(ExtensionResult result) {
    if (result.status == HSE_STATUS_ERROR || result.output.empty()) {
      Answer(HostResponse(500, "Internal Server Error"), 500,
             result.logText.empty() ? "-" : result.logText);
      return;
    }
    Answer(std::move(result.output), result.httpStatusCode, result.logText);
  }

  void Answer(std::string bytes, unsigned status, std::string logText) {
    if (state_ == State::kClosed) return;
    state_ = State::kWriting;
    output_ = std::move(bytes);
    // HEAD gets what GET would get, without the body: the headers end at
    // the first empty line.
    if (head_) {
      if (const std::size_t end = output_.find("\r\n\r\n"); end != std::string::npos) output_.resize(end + 4);
    }
    status_ = status;
    logText_ = std::move(logText);
    stream_.expires_after(server_.config().timeout);
    asio::async_write(stream_, asio::buffer(output_),
                      beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t bytes) {
    LogAccess(client_, requestLine_, status_, logText_, bytes);
    if (ec || state_ == State::kClosed) {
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
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string client_ = "-";
  std::string remoteAddress_;
  std::string requestLine_ = "-";
  Server::SessionList::iterator place_;  // in the server's list, while registered_
  bool registered_ = false;
  bool head_ = false;  // the request is a HEAD: the answer goes without its body
  std::string logText_ = "-";
  unsigned status_ = 0;
  std::string output_;
  std::array<char, 4096> scratch_{};
  State state_ = State::kReading;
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

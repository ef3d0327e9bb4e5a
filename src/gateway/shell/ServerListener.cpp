// See ServerListener.h.
#include "gateway/shell/ServerListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "trace/TraceLine.h"

// The limits are copied once here; later changes to the server's limits do not reach this
// listener.
ServerListener::ServerListener(ProtocolServer& server, ActivitySink activity)
    : server_(server), activity_(std::move(activity)), limits_(server.Limits()) {}

ServerListener::~ServerListener() { Stop(); }

bool ServerListener::Start() {
  // The port is read at each Start. If it was 0, Open lets the kernel choose one, and BoundPort
  // reports it.
  int port = server_.Port();
  TraceLine("%s on Port %d ready", server_.Name().c_str(), port);
  tls_ = server_.Tls();
  // Implicit TLS without a context stops here, before any socket is opened.
  if (server_.ImplicitTls() && !tls_) {
    std::string line = server_.Name() + " on port " + std::to_string(port) + " not started: TLS is not set up";
    TraceLine("%s", line.c_str());
    if (activity_) activity_(line);
    return false;
  }
  if (!Open(port)) {
    std::string line = "Port " + std::to_string(port) + " could not be opened for " +
                       server_.Name() + ": " + std::strerror(errno);
    TraceLine("%s", line.c_str());
    if (activity_) activity_(line);
    failure_ = line;
    return false;
  }
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

bool ServerListener::Open(int port) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  int on = 1;
  // Lets a restarted gateway bind while old connections sit in TIME_WAIT;
  // a port held by a live listener still fails. Never SO_REUSEPORT: two
  // gateways would share the port and split its connections.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(uint16_t(port));
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, SOMAXCONN) != 0) {
    // errno is saved around close because Start formats it with strerror after Open returns.
    int saved = errno;
    close(listenFd_);
    listenFd_ = -1;
    errno = saved;
    return false;
  }
  socklen_t length = sizeof address;
  // getsockname reads back the port actually bound, which differs from the requested one only when
  // 0 was asked for.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  boundPort_ = ntohs(address.sin_port);
  return true;
}

void ServerListener::AcceptLoop() {
  while (!stop_) {
    // accept4 with SOCK_CLOEXEC sets close-on-exec in the same call, with no window for an exec in
    // between.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Stop() shuts the listening socket down, which makes accept fail; stop_ tells that apart
      // from a real error.
      if (stop_) break;
      // Out of descriptors or memory: wait for the listener to become
      // readable again instead of spinning; Stop() wakes the poll.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd waiter{listenFd_, POLLIN, 0};
        poll(&waiter, 1, 100);
      }
      // Any other error, such as an aborted connection, is retried at once.
      continue;
    }
    // An exception while admitting one connection is traced, and the accept loop goes on.
    try {
      Admit(fd);
    } catch (const std::exception& e) {
      TraceLine("Fatal error in ServerListener::AcceptLoop: %s", e.what());
    }
  }
}

void ServerListener::Admit(int fd) {
  // Ended connections are reaped only here and in Stop, so a finished connection object lives
  // until the next accept.
  ReapEnded();
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);

  // A non-empty refusal text means the address is not allowed. It is sent once without blocking,
  // as a best effort, and the socket is closed.
  if (std::string refusal = server_.RefusalFor(address); !refusal.empty()) {
    send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    TraceLine("%s: connection from %s refused, not an allowed network", server_.Name().c_str(), address);
    close(fd);
    return;
  }
  // The total limit is checked first, so a refused connection never takes an address slot.
  // openConnections_ rises only on this thread; connection threads only lower it.
  bool full = openConnections_ >= limits_.maxConnections;
  if (full || !TakeAddressSlot(address)) {
    std::string busy = server_.BusyReply();
    // Never let a full server block on a peer that does not read.
    if (!busy.empty()) send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    TraceLine("%s: connection from %s refused, %d open%s", server_.Name().c_str(), address,
              openConnections_.load(), full ? "" : ", too many from this address");
    close(fd);
    return;
  }
  int on = 1;
  // Replies are small and sent whole; do not let Nagle hold pipelined ones back.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::unique_ptr<ProtocolSession> session = server_.CreateSession();
  session->SetPeer(address, ntohs(peer.sin_port));
  session->SetTlsAvailable(tls_ != nullptr);
  // The count rises before the connection exists. The onEnded callback gives back both the total
  // and the per-address count when the thread ends.
  ++openConnections_;
  auto connection = std::make_unique<ServerConnection>(
      fd, std::move(session), limits_, tls_, server_.ImplicitTls(), [this, peerAddress = std::string(address)] {
        ReleaseAddressSlot(peerAddress);
        --openConnections_;
      });
  // The connection is put in the list before it starts, so ReapEnded and Stop can always find it.
  // The raw pointer is kept because the list now owns the object, and Start runs outside the lock.
  ServerConnection* started = connection.get();
  {
    std::lock_guard lock(connectionsMutex_);
    connections_.push_back(std::move(connection));
  }
  started->Start();
}

bool ServerListener::TakeAddressSlot(const std::string& address) {
  std::lock_guard lock(addressMutex_);
  // operator[] creates a 0 entry for a new address. With maxPerAddress 2, a third connection from
  // one address is refused. If the limit is 0, the new 0 entry is erased so the map does not grow.
  int& open = perAddress_[address];
  if (open >= limits_.maxPerAddress) {
    if (open == 0) perAddress_.erase(address);
    return false;
  }
  ++open;
  return true;
}

void ServerListener::ReleaseAddressSlot(const std::string& address) {
  std::lock_guard lock(addressMutex_);
  auto it = perAddress_.find(address);
  // An entry is erased when its count reaches 0, so the map holds only addresses with open
  // connections.
  if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
}

void ServerListener::ReapEnded() {
  std::list<std::unique_ptr<ServerConnection>> ended;
  {
    std::lock_guard lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // The next position is taken before splice, because after splice `it` belongs to `ended`.
      auto next = std::next(it);
      if ((*it)->Ended()) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  // Destroyed outside the lock: each joins a thread that has already finished.
}

void ServerListener::Stop() {
  // The order matters: stop_ is set first, shutdown wakes accept, the thread is joined, and only
  // then is the socket closed, so accept4 never runs on a closed or reused descriptor number.
  stop_ = true;
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);  // ends the blocking accept
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
  }
  boundPort_ = 0;
  std::list<std::unique_ptr<ServerConnection>> remaining;
  {
    std::lock_guard lock(connectionsMutex_);
    remaining.swap(connections_);
  }
  // Every connection is told to stop before any is joined, so their threads wind down side by side
  // rather than one after another.
  for (auto& connection : remaining) connection->Stop();
  remaining.clear();  // joins each connection thread
}

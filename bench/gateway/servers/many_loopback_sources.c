/* LD_PRELOAD for load generators without a source-address option
 * (smtp-source): each TCP connect() to 127.0.0.1 first binds to the next
 * address of 127.0.1.1, 127.0.1.2, ..., so the sessions look like many
 * clients and the gateway's connection limit per address does not refuse
 * them. Built and used by smtp_receivers.py only. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <sys/socket.h>

static atomic_uint next_source;

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*real_connect)(int, const struct sockaddr*, socklen_t);
  if (!real_connect) real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  const struct sockaddr_in* target = (const struct sockaddr_in*)address;
  if (address->sa_family == AF_INET && target->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
    unsigned n = atomic_fetch_add(&next_source, 1) % 60000;
    struct sockaddr_in source = {0};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | ((1 + n / 250) << 8) | (1 + n % 250));
    bind(fd, (const struct sockaddr*)&source, sizeof(source)); /* a failure leaves 127.0.0.1 */
  }
  return real_connect(fd, address, length);
}

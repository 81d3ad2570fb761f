/* The xtrans transport layer, compiled into the server from the sources
 * that Debian's xtrans-dev ships: server side, TCP over IPv4 and local
 * sockets. IPv6 stays off because the host access list knows only IPv4 and
 * local addresses; abstract local sockets stay off so that the only local
 * listener is the socket file. */
#define TRANS_SERVER 1
#define XSERV_t 1
#define TCPCONN 1
#define UNIXCONN 1
#define HAS_STICKY_DIR_BIT 1
#define HAVE_SOCKLEN_T 1
#undef IPv6
#undef linux

#include <X11/Xtrans/transport.c>

// Who may use the web desktop: the token and its cookie, the Host and Origin checks, the limit on event streams, the private URL file.
#include "web_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace web_test {
namespace {

using AccessTest = WebDesktopTest;

// Sends requests to a running web desktop over loopback and checks which are let in. A table of
// cases varies cookie, Host and Origin and names the status due for each. Event streams stay open,
// so they use raw sockets: OpenStream reads up to the end of the response's head, and ReadUntil
// goes on reading into the same buffer. The last test starts a host of its own in a scratch
// runtime directory and follows its URL file from creation to removal.
struct Case {
  const char* what;
  std::string method;
  std::string path;
  bool cookie;
  std::string host;    // empty: the server's own
  std::string origin;  // empty: none
  int status;
};

TEST_F(AccessTest, RequestsWithoutTheSecretOrFromElsewhereAreRefused) {
  ShowDialog();
  const std::string origin = Origin();
  // The body of every POST in the table, so the number of WM_COMMAND messages at the end tells how
  // many posts got through.
  const std::string click = Input(1, "click");
  const std::vector<Case> cases = {
      {"no cookie", "GET", "/api/desktop", false, "", "", 403},
      {"no cookie for the page", "GET", "/", false, "", "", 403},
      {"a wrong token", "GET", "/?token=00000000000000000000000000000000", false, "", "", 403},
      {"a foreign host", "GET", "/api/desktop", true, "attacker.example:" + std::to_string(Port()), "", 403},
      {"this host on another port", "GET", "/api/desktop", true, "127.0.0.1:1", "", 403},
      {"a post from another site", "POST", "/api/input", true, "", "http://attacker.example", 403},
      {"a post without origin", "POST", "/api/input", true, "", "", 403},
      {"a post from the page", "POST", "/api/input", true, "", origin, 200},
      {"the cookie", "GET", "/api/desktop", true, "", "", 200},
      {"localhost by name", "GET", "/api/desktop", true, "localhost:" + std::to_string(Port()), "", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers headers;
    if (c.cookie) headers.emplace("Cookie", "winplat_desktop=" + m_host->Token());
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    httplib::Client client("127.0.0.1", Port());
    // Without this entry httplib sends the address and port it connects to.
    if (!c.host.empty()) headers.emplace("Host", c.host);
    auto res = c.method == "GET" ? client.Get(c.path, headers) : client.Post(c.path, headers, click, "application/json");
    // Without an answer the result is empty and must not be dereferenced.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
  // Only the page's own post reached the dialog.
  PumpAll();
  // Messages that a refused post had queued would have been pumped by now and counted here.
  EXPECT_EQ(SeenOf(WM_COMMAND).size(), 1u);
}

TEST_F(AccessTest, TheTokenUrlSetsAStrictHttpOnlyCookieAndRedirectsToThePage) {
  httplib::Client client("127.0.0.1", Port());
  const std::string url = m_host->Url();
  // rfind with position 0 looks only at the start, so this is a prefix check.
  ASSERT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(Port()) + "/?token=", 0), 0u) << url;
  EXPECT_GE(m_host->Token().size(), 32u);  // 128 bits in hex
  auto res = client.Get("/?token=" + m_host->Token());
  ASSERT_TRUE(res);
  // httplib doesn't follow redirects unless told to, so the 303 itself can be examined.
  EXPECT_EQ(res->status, 303);
  // The target carries no token, so the secret leaves the address bar once the cookie is set.
  EXPECT_EQ(res->get_header_value("Location"), "/");
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("winplat_desktop=" + m_host->Token()), std::string::npos);
  // HttpOnly keeps the cookie from page scripts; SameSite=Strict keeps browsers from sending it
  // along with requests that other sites start.
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The page itself, with the cookie: it loads its script and the panel.
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("/assets/page.js"), std::string::npos);
  EXPECT_NE(page->body.find("/assets/panel.js"), std::string::npos);
  EXPECT_NE(page->body.find("id=\"documents\""), std::string::npos);
}

// An open event stream: the socket, after the response's head.
struct Stream {
  // Owned by this struct and closed with it; a copy would close the same descriptor twice, so
  // streams are passed around by unique_ptr. -1 means no socket.
  int fd = -1;
  // Stays 0 if the connection fails or no status line arrives.
  int status = 0;
  // Everything read so far, including events that came after the head.
  std::string head;
  ~Stream() {
    if (fd >= 0) close(fd);
  }
};

// Always returns a stream; callers learn of a failure from its status. The request is written by
// hand because the response has no end that a normal client could wait for.
std::unique_ptr<Stream> OpenStream(int port, const std::string& token) {
  auto stream = std::make_unique<Stream>();
  stream->fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(stream->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return stream;
  const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: winplat_desktop=" + token + "\r\nAccept: text/event-stream\r\n\r\n";
  if (write(stream->fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return stream;
  // Limits each read to 10 s, so a silent server ends the loops here and in ReadUntil instead of
  // hanging the test.
  timeval limit{10, 0};
  setsockopt(stream->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[1024];
  // A read may run past the blank line. Those bytes stay in `head`, where ReadUntil finds them.
  while (stream->head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = read(stream->fd, buffer, sizeof buffer);
    if (n <= 0) break;
    stream->head.append(buffer, static_cast<std::size_t>(n));
  }
  // "HTTP/1.1 " takes 9 characters, so the three digits of the status stand at 9 to 11.
  if (stream->head.size() > 12) stream->status = std::stoi(stream->head.substr(9, 3));
  return stream;
}

// Reads until `text` has come (or 10 s pass).
bool ReadUntil(Stream& stream, const std::string& text) {
  char buffer[1024];
  // Searches the whole buffer, so text that has already arrived counts at once and text split over
  // two reads is still found.
  while (stream.head.find(text) == std::string::npos) {
    const ssize_t n = read(stream.fd, buffer, sizeof buffer);
    // 0 means the server closed the stream, a negative value an error or the time limit.
    if (n <= 0) return false;
    stream.head.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST_F(AccessTest, EightStreamsAreServedAndTheNinthGets503) {
  EXPECT_FALSE(m_host->ShowsDocuments());
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(OpenStream(Port(), m_host->Token()));
    ASSERT_EQ(streams.back()->status, 200) << streams.back()->head;
    EXPECT_NE(streams.back()->head.find("text/event-stream"), std::string::npos);
  }
  // Follows the open streams: false before the first one, true while some are open.
  EXPECT_TRUE(m_host->ShowsDocuments());
  auto ninth = OpenStream(Port(), m_host->Token());
  EXPECT_EQ(ninth->status, 503);
  // A change reaches an open stream as an event with the change count.
  ASSERT_TRUE(ReadUntil(*streams[0], "event: change\ndata: "));
  // Drops the event already seen, which would otherwise satisfy the next search without a new one.
  streams[0]->head.clear();
  m_host->PublishDocument("receiver", R"({"link":"up"})");
  EXPECT_TRUE(ReadUntil(*streams[0], "event: change\ndata: "));
  // A closed stream frees its place.
  streams.pop_back();
  // The server notices at its next keep-alive, within a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::unique_ptr<Stream> replacement = OpenStream(Port(), m_host->Token());
  // Until the server lets go of the closed stream the attempts may get 503; each failed one is
  // closed when `replacement` is overwritten.
  while (replacement->status != 200 && std::chrono::steady_clock::now() < deadline) {
    replacement = OpenStream(Port(), m_host->Token());
  }
  EXPECT_EQ(replacement->status, 200);
}

TEST_F(AccessTest, AStreamWithoutTheCookieIsRefused) {
  auto stream = OpenStream(Port(), "not-the-token");
  EXPECT_EQ(stream->status, 403);
  // A refused stream doesn't count as a viewer.
  EXPECT_FALSE(m_host->ShowsDocuments());
}

}  // namespace
}  // namespace web_test

namespace web_test {
namespace {

TEST(UrlFile, TheUrlIsKeptInAFileOnlyTheUserReadsUntilTheHostGoes) {
  // A writable array, since mkdtemp puts the real name in place of the X's.
  char scratch[] = "/tmp/web-url-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  // Must be set before Start, which puts the URL file below this directory.
  setenv("XDG_RUNTIME_DIR", scratch, 1);
  winplat::web::WebDesktopOptions options;
  std::string error;
  auto host = winplat::web::WebDesktop::Start(options, error);
  ASSERT_TRUE(host) << error;
  const std::string path = host->UrlFile();
  EXPECT_EQ(path.rfind(std::string(scratch) + "/recvdev/", 0), 0u) << path;
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  // The mask strips the file type and leaves the permission bits: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat directory {};
  ASSERT_EQ(stat((std::string(scratch) + "/recvdev").c_str(), &directory), 0);
  EXPECT_EQ(directory.st_mode & 0777, 0700u);
  FILE* in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  std::fclose(in);
  EXPECT_EQ(std::string(line), host->Url() + "\n");
  // The host owns the file and must remove it when it goes.
  host.reset();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // rmdir takes only empty directories, so the inner one goes first.
  rmdir((std::string(scratch) + "/recvdev").c_str());
  rmdir(scratch);
}

}  // namespace
}  // namespace web_test

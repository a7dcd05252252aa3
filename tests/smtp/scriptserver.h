/* A scripted SMTP server on one loopback address, port 25, for transcript
 * tests: it answers each session as the test asks and records every line
 * both sides sent. Sessions are served one after another. */
#ifndef TSLY_TEST_SCRIPTSERVER_H
#define TSLY_TEST_SCRIPTSERVER_H

#include <winsock.h>
#include <windows.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* Replies by command: "GREETING" (sent on connection), "HELO", "MAIL",
 * "RCPT", "DATA", "." (the end-of-data line), "QUIT"; "RCPT#2" and the like
 * answer one occurrence only. A reply is sent as written (line ends
 * included); REPLY_CLOSE closes the connection instead, REPLY_SILENT sends
 * nothing, and a reply ending in REPLY_RESET sends what comes before it and
 * then aborts the connection (a reset, not an orderly close). Commands
 * without a reply of their own get the defaults. */
#define REPLY_CLOSE  "<close>"
#define REPLY_SILENT "<silent>"
#define REPLY_RESET  "<reset>"
/* More ways to be slow: "<delay>" before a reply waits 2.5 s before it is
 * sent; REPLY_DRIP sends one continuation line "250-drip" every 100 ms and
 * never a final line (until the client closes, or 20 s); a reply ending in
 * "<stall>" is sent and then nothing more is read until the test calls
 * Release() (or 20 s pass), after which the session ends. */
#define REPLY_DELAY  "<delay>"
#define REPLY_DRIP   "<drip>"
#define REPLY_STALL  "<stall>"
#define REPLY_DELAY_MS 2500
typedef std::map<std::string, std::string> Replies;

class ScriptServer {
public:
    explicit ScriptServer(const char *address);
    ~ScriptServer();
    bool Listening() const { return listener != INVALID_SOCKET; }

    /* Sets the replies for the next session. */
    void Expect(const Replies &replies);
    /* Waits for that session to end (the client closed) and returns its
     * transcript: "S: line" for the server, "C: line" for the client, and
     * "S: <close>" where the server closed, "S: <reset>" where it aborted,
     * "S: <silent>" where it gave no answer. Empty when none came. */
    std::vector<std::string> Transcript(DWORD timeoutMs = 10000);
    /* Number of sessions served so far. */
    int Sessions();
    /* The client's address as the server saw it in the last session. */
    std::string LastPeer();
    /* Ends a stall of the current session. */
    void Release();

private:
    void Serve();
    void Session(SOCKET s, const Replies &replies, std::vector<std::string> &out);
    bool Answer(SOCKET s, const std::string &reply, std::vector<std::string> &out);

    SOCKET listener = INVALID_SOCKET;
    std::thread thread;
    std::mutex lock;
    std::condition_variable ended;
    Replies next;
    int served = 0;
    int awaited = 0;
    std::vector<std::vector<std::string>> transcripts;
    std::string lastPeer;
    bool released = false;
    std::condition_variable releasedChanged;
};

#endif

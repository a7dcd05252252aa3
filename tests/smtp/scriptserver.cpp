/*
 * Plays a scripted mail server on port 25 of a given address, so that tests can choose each reply
 * and read back the conversation. A thread accepts one connection at a time, copies the current
 * script and runs the session with it, recording client lines as "C: " and server lines as "S: ".
 * The test calls Expect before the client connects and Transcript afterwards, which waits for that
 * session to end. Script, counters and transcripts are shared between the two threads under one
 * mutex.
 */
#include "scriptserver.h"

#include <chrono>

// Used for whatever a script leaves out. QUIT sends nothing and keeps the session open, so the
// client is the one to close it.
static const Replies defaultReplies = {
    {"GREETING", "220 scripted ready\r\n"}, {"HELO", "250 hello\r\n"},
    {"MAIL", "250 sender ok\r\n"},          {"RCPT", "250 recipient ok\r\n"},
    {"DATA", "354 go ahead\r\n"},           {".", "250 queued\r\n"},
    {"QUIT", ""},
};

ScriptServer::ScriptServer(const char *address)
{
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char *)&on, sizeof on);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(25);
    at.sin_addr.s_addr = inet_addr(address);
    // The listener is stored and the thread started only once both calls succeed; the destructor
    // relies on the listener to know whether there is a thread to join.
    if (bind(s, (sockaddr *)&at, sizeof at) == 0 && listen(s, 8) == 0) {
        listener = s;
        thread = std::thread([this] { Serve(); });
    } else {
        closesocket(s);
    }
}

ScriptServer::~ScriptServer()
{
    if (listener != INVALID_SOCKET) {
        /* Closing the listener ends the blocked accept. */
        closesocket(listener);
        // The thread sees the closed listener only when it is back at accept, so a session still
        // running has to end first.
        thread.join();
    }
    WSACleanup();
}

void ScriptServer::Expect(const Replies &replies)
{
    std::lock_guard<std::mutex> hold(lock);
    next = replies;
    // Sessions are numbered from 0 as they end: with 2 served, awaited becomes 2, and Transcript
    // waits until 3 are served and returns transcripts[2].
    awaited = served;
}

int ScriptServer::Sessions()
{
    std::lock_guard<std::mutex> hold(lock);
    return served;
}

std::string ScriptServer::LastPeer()
{
    std::lock_guard<std::mutex> hold(lock);
    return lastPeer;
}

// Ends a stalled reply early. Accepting a connection clears the flag, so a call made before the
// client connects has no effect on that session.
void ScriptServer::Release()
{
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    releasedChanged.notify_all();
}

std::vector<std::string> ScriptServer::Transcript(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock);
    // The condition is checked before waiting, so a session that ended before the call is found at
    // once. On a timeout the transcript comes back empty.
    ended.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return served > awaited; });
    if (served <= awaited)
        return {};
    return transcripts[awaited];
}

void ScriptServer::Serve()
{
    for (;;) {
        sockaddr_in peer = {};
        int peerSize = sizeof peer;
        SOCKET s = accept(listener, (sockaddr *)&peer, &peerSize);
        if (s == INVALID_SOCKET)
            return;
        Replies replies;
        {
            std::lock_guard<std::mutex> hold(lock);
            // Working on a copy keeps a later Expect from changing the script of a session under
            // way.
            replies = next;
            lastPeer = inet_ntoa(peer.sin_addr);
            released = false;
        }
        std::vector<std::string> out;
        // Runs without the lock, because a stalled reply takes the same mutex inside Answer and
        // would otherwise deadlock.
        Session(s, replies, out);
        std::lock_guard<std::mutex> hold(lock);
        transcripts.push_back(out);
        served++;
        ended.notify_all();
    }
}

// "mail from:<a>" gives "MAIL". An empty line gives an empty verb, which the session leaves
// unanswered.
static std::string Verb(const std::string &line)
{
    std::string verb;
    for (char c : line) {
        if (c == ' ' || c == ':')
            break;
        verb += (char)toupper((unsigned char)c);
    }
    return verb;
}

static bool EndsWith(const std::string &text, const std::string &end)
{
    // The size is compared first because the unsigned subtraction would wrap for a text shorter
    // than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/* Sends a reply and records its lines; false when the server closed. */
bool ScriptServer::Answer(SOCKET s, const std::string &given, std::vector<std::string> &out)
{
    std::string reply = given;
    const std::string delay = REPLY_DELAY;
    // The delay is only a prefix: what follows it is handled as a reply of its own, including the
    // other special ones.
    if (reply.compare(0, delay.size(), delay) == 0) {
        Sleep(REPLY_DELAY_MS);
        reply = reply.substr(delay.size());
    }
    if (reply == REPLY_DRIP) {
        out.push_back("S: " REPLY_DRIP);
        const std::string line = "250-drip\r\n";
        // "250-" announces a further line, so the client never gets a complete reply. This goes on
        // for about 20 seconds (200 times 100 ms) or until sending fails.
        for (int i = 0; i < 200; i++) {
            if (send(s, line.data(), (int)line.size(), 0) != (int)line.size())
                break;
            Sleep(100);
        }
        return false;
    }
    if (EndsWith(reply, REPLY_STALL)) {
        // Text before the marker is sent first, so a reply can break off halfway; only its first
        // line is recorded.
        std::string text = reply.substr(0, reply.size() - std::string(REPLY_STALL).size());
        send(s, text.data(), (int)text.size(), 0);
        out.push_back("S: " + text.substr(0, text.find('\r')));
        out.push_back("S: " REPLY_STALL);
        std::unique_lock<std::mutex> hold(lock);
        // The limit of 20 seconds keeps a test that never calls Release from hanging.
        releasedChanged.wait_for(hold, std::chrono::seconds(20), [this] { return released; });
        return false;
    }
    if (reply == REPLY_CLOSE) {
        out.push_back("S: " REPLY_CLOSE);
        return false;
    }
    if (reply == REPLY_SILENT) {
        out.push_back("S: " REPLY_SILENT);
        return true;
    }
    const std::string reset = REPLY_RESET;
    bool aborts = EndsWith(reply, reset);
    const std::string text = aborts ? reply.substr(0, reply.size() - reset.size()) : reply;
    send(s, text.data(), (int)text.size(), 0);
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back("S: " + line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // A reply without a final line end still shows up in the transcript.
    if (!line.empty())
        out.push_back("S: " + line);
    if (aborts) {
        /* No lingering: the close that follows sends a reset. */
        linger abort = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&abort, sizeof abort);
        out.push_back("S: " REPLY_RESET);
        return false;
    }
    return true;
}

void ScriptServer::Session(SOCKET s, const Replies &replies, std::vector<std::string> &out)
{
    // The most specific entry wins: the second RCPT looks for "RCPT#2", then "RCPT", then the
    // default.
    auto replyFor = [&](const std::string &key, int occurrence) {
        auto it = replies.find(key + "#" + std::to_string(occurrence));
        if (it == replies.end())
            it = replies.find(key);
        if (it == replies.end())
            it = defaultReplies.find(key);
        return it == defaultReplies.end() ? std::string("500 unknown command\r\n") : it->second;
    };

    std::map<std::string, int> seen;
    bool open = Answer(s, replyFor("GREETING", 1), out);
    bool data = false;
    // Kept across reads, since TCP may split one line over several recv calls or deliver several
    // lines in one.
    std::string line;
    char buffer[4096];
    while (open) {
        int got = recv(s, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        for (int i = 0; i < got && open; i++) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            out.push_back("C: " + line);
            // Inside a letter only a lone "." counts as a command, so a text line reading "QUIT"
            // is recorded but not answered.
            std::string key = data ? (line == "." ? "." : "") : Verb(line);
            line.clear();
            if (key.empty())
                continue;  /* a line of the letter */
            std::string reply = replyFor(key, ++seen[key]);
            // Letter mode starts only if DATA is answered with 354; after a 550 the next line is a
            // command again. The "." that ends a letter also clears the flag.
            data = key == "DATA" && reply.compare(0, 3, "354") == 0;
            open = Answer(s, reply, out);
        }
    }
    closesocket(s);
}

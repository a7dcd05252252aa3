/*
 * The real worker with the real SMTP client against a small responder on
 * the loopback (WORKER_RESPONDER, port 25): a letter accepted, a letter whose
 * recipient is refused, and a host that refuses the connection.
 */
#include <gtest/gtest.h>
#include <winsock.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventcap.h"
#include "monitor/monitor.h"
#include "test_worker_support.h"
#include "testutil.h"

namespace {

const char *RESPONDER = TSLY_ADDR_WORKER_RESPONDER;
const char *NOBODY = TSLY_ADDR_WORKER_NOBODY;   /* nothing listens there */

/* Answers one SMTP dialogue per connection and keeps the commands seen.
 * RCPT TO is refused with 550 while rejectRecipients is set. */
class Responder {
public:
    // Atomic because the test sets it while the responder's thread reads it; it is looked at
    // afresh for each RCPT line, so a change takes effect without a restart.
    std::atomic<bool> rejectRecipients{false};

    // Returns true only when the socket is already listening. A client that connects before Serve
    // reaches accept waits in the backlog, so the test need not wait for the thread.
    bool Start()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(25);
        at.sin_addr.s_addr = inet_addr(RESPONDER);
        BOOL reuse = TRUE;
        // Has to come before bind, where the option takes effect: port 25 can then be bound while
        // connections of an earlier run still linger.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, (const char *)&reuse, sizeof reuse);
        if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&at, sizeof at) != 0 ||
            listen(listener, 5) != 0)
            return false;
        thread = std::thread([this] { Serve(); });
        return true;
    }
    // Closing the listener makes the blocked accept fail, which ends Serve. A dialogue still open
    // has a socket of its own and must end before the join returns. After a failed Start there is
    // no thread to join.
    void Stop()
    {
        closesocket(listener);
        if (thread.joinable())
            thread.join();
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> g(lock);
        return commands;
    }
    std::string Data()
    {
        std::lock_guard<std::mutex> g(lock);
        return data;
    }

private:
    SOCKET listener = INVALID_SOCKET;
    std::thread thread;
    std::mutex lock;
    std::vector<std::string> commands;
    std::string data;

    // Reads one byte at a time, so nothing past the line feed is taken from the socket. "QUIT\r\n"
    // gives "QUIT". A closed or failed connection gives false, even after part of a line.
    static bool Line(SOCKET s, std::string &line)
    {
        line.clear();
        char c;
        while (recv(s, &c, 1, 0) == 1) {
            if (c == '\n')
                return true;
            if (c != '\r')
                line += c;
        }
        return false;
    }
    static void Say(SOCKET s, const std::string &text)
    {
        std::string out = text + "\r\n";
        send(s, out.data(), (int)out.size(), 0);
    }
    // Serves connections one after another on a single thread; a second client waits in the
    // backlog until the first has sent QUIT or closed.
    void Serve()
    {
        for (;;) {
            SOCKET s = accept(listener, NULL, NULL);
            if (s == INVALID_SOCKET)
                return;
            Say(s, "220 responder ready");
            std::string line;
            while (Line(s, line)) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    // Recorded before the reply goes out, so a client that has its answer has also
                    // left its command in the list. The inner block frees the lock before anything
                    // is sent.
                    commands.push_back(line);
                }
                // rfind with position 0 can match only at the start, so this is a prefix test. A
                // refused recipient does not end the dialogue: the client may still send further
                // commands.
                if (line.rfind("RCPT", 0) == 0 && rejectRecipients) {
                    Say(s, "550 no such user");
                } else if (line == "DATA") {
                    Say(s, "354 go ahead");
                    std::string body;
                    // Letter lines go to the body and not to the command list; a lone "." ends
                    // them. Line has dropped the CR, so each stored line ends in "\n" alone, which
                    // is the form the test searches for.
                    while (Line(s, line) && line != ".")
                        body += line + "\n";
                    std::lock_guard<std::mutex> g(lock);
                    data = body;
                    // The end of the letter is listed as a "." command, and the body is stored
                    // before the 250. By the time the client counts the letter as accepted, Data()
                    // already holds it.
                    commands.push_back(".");
                    Say(s, "250 accepted");
                    continue;
                } else if (line == "QUIT") {
                    Say(s, "221 bye");
                    break;
                } else {
                    Say(s, "250 ok");
                }
            }
            closesocket(s);
        }
    }
};

TEST(WorkerSmtp, DeliversRefusesAndRetriesThroughTheRealClient)
{
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &wsa));
    QueueUseScratch();
    QueueClear();
    EventCaptureReset();
    Responder responder;
    ASSERT_TRUE(responder.Start());

    std::string accepted = QueueLetter("Alice was added.\r\n", RESPONDER, "tsly@example.test",
                                       "admin@example.test", "Accepted");
    MailQueue queue = MailQueueStart(FALSE, MonitorMailStatus);
    ASSERT_NE(nullptr, queue);
    // The entry goes only when the worker has finished with the letter, so an empty queue marks
    // the end of the first delivery.
    ASSERT_TRUE(WaitUntil([&] { return QueueNames().empty(); }, 20000));
    /* The client may be done (and the letter gone) before the responder has
     * read its QUIT: wait for the end of the dialogue. */
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::string> c = responder.Commands();
        return !c.empty() && c.back() == "QUIT";
    }, 5000)) << "the dialogue did not end with QUIT";
    std::vector<std::string> commands = responder.Commands();
    // HELO, MAIL, RCPT, DATA, the closing "." and QUIT make six. HELO is compared by its prefix
    // because the name after it depends on the machine.
    ASSERT_EQ(6u, commands.size());
    EXPECT_EQ(0u, commands[0].rfind("HELO ", 0)) << commands[0];
    EXPECT_EQ((std::vector<std::string>{"MAIL FROM:<tsly@example.test>", "RCPT TO:<admin@example.test>",
                                        "DATA", ".", "QUIT"}),
              std::vector<std::string>(commands.begin() + 1, commands.end()));
    EXPECT_NE(std::string::npos, responder.Data().find("Subject: Accepted\n"));
    EXPECT_NE(std::string::npos, responder.Data().find("Alice was added.\n"));
    EXPECT_FALSE(FileExists(accepted));
    EXPECT_TRUE(EventCaptureAll().empty());

    // Set before the next letters are queued, so the worker cannot meet the responder while it
    // still accepts recipients.
    responder.rejectRecipients = true;
    std::string refused = QueueLetter("Bob was removed.\r\n", RESPONDER, "tsly@example.test",
                                      "nobody@example.test", "Refused");
    std::string unreachable = QueueLetter("Carol was added.\r\n", NOBODY, "tsly@example.test",
                                          "admin@example.test", "Unreachable");
    SetEvent(queue->QueueWakeEvent);
    // The long wait covers the attempts on both letters. The refused letter was queued first, so
    // its event is given only one more second.
    ASSERT_TRUE(EventCaptureWaitFor("Could not send email; will keep trying", 30000));
    ASSERT_TRUE(EventCaptureWaitFor("Error attempting to send mail.", 1000));

    // The two failures part here: a refused recipient is final and the letter goes with its body,
    // while a refused connection keeps the letter queued and marks it as warned.
    EXPECT_EQ(std::vector<std::string>{unreachable}, QueueNames());
    EXPECT_FALSE(FileExists(refused));
    EXPECT_EQ("True", QueueValue(unreachable, "Warned"));
    std::vector<CapturedEvent> rejected = EventCaptureMatching("Error attempting");
    ASSERT_EQ(1u, rejected.size());
    EXPECT_NE(std::string::npos,
              rejected[0].text.find("Error message: The SMTP host rejected one or more recipients. "
                                    "Refused: <nobody@example.test> 550 no such user.\r\n"
                                    "Host: " + std::string(RESPONDER) + "\r\n"))
        << rejected[0].text;
    std::vector<CapturedEvent> retry = EventCaptureMatching("keep trying");
    ASSERT_EQ(1u, retry.size());
    EXPECT_NE(std::string::npos,
              retry[0].text.find("Error: Winsock: Destination host refused connection.\r\n"
                                 "Host: " + std::string(NOBODY) + "\r\n"));

    SetEvent(queue->QueueStopEvent);
    // The responder's thread has to be joined before WSACleanup, since closing its sockets still
    // needs the library.
    responder.Stop();
    QueueClear();
    WSACleanup();
}

} // namespace

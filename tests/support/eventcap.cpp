/* Substitute of the event-log functions for tests; see eventcap.h. */
#include "eventcap.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex lock;
std::vector<CapturedEvent> events;
DWORD failRegister = 0;
long openHandles = 0;

struct SourceHandle {
    DWORD magic;
    std::string source;
};
const DWORD SOURCE_MAGIC = 0x45564354;  /* "EVCT" */

std::string Escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            out += n == 'r' ? '\r' : n == 'n' ? '\n' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string EventFileName()
{
    char path[MAX_PATH] = "";
    DWORD n = GetEnvironmentVariableA("TSLY_EVENT_FILE", path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path) : std::string();
}

void AppendToFile(const CapturedEvent &e)
{
    std::string name = EventFileName();
    if (name.empty())
        return;
    char head[64];
    snprintf(head, sizeof head, "%u %08lx ", (unsigned)e.type, (unsigned long)e.id);
    std::string line = head + Escape(e.text) + "\n";
    AppendSharedFile(name, line, 0);
}

} // namespace

extern "C" {

static HANDLE WINAPI CapRegisterEventSourceA(LPCSTR server, LPCSTR source)
{
    (void)server;
    std::lock_guard<std::mutex> g(lock);
    if (failRegister) {
        SetLastError(failRegister);
        return NULL;
    }
    SourceHandle *h = new SourceHandle{SOURCE_MAGIC, source ? source : ""};
    openHandles++;
    return (HANDLE)h;
}

static BOOL WINAPI CapReportEventA(HANDLE handle, WORD type, WORD category, DWORD id, PSID sid,
                                   WORD numStrings, DWORD dataSize, LPCSTR *strings, LPVOID data)
{
    (void)category; (void)sid; (void)dataSize; (void)data;
    SourceHandle *h = (SourceHandle *)handle;
    if (!h || h->magic != SOURCE_MAGIC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    CapturedEvent e;
    e.type = type;
    e.id = id;
    e.source = h->source;
    e.strings = numStrings;
    if (numStrings > 0 && strings && strings[0])
        e.text = strings[0];
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    AppendToFile(e);
    return TRUE;
}

static BOOL WINAPI CapDeregisterEventSource(HANDLE handle)
{
    SourceHandle *h = (SourceHandle *)handle;
    if (!h || h->magic != SOURCE_MAGIC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    h->magic = 0;
    delete h;
    openHandles--;
    return TRUE;
}

/* The import symbols through which the system's code calls these functions. */
void *__imp_RegisterEventSourceA = (void *)CapRegisterEventSourceA;
void *__imp_ReportEventA = (void *)CapReportEventA;
void *__imp_DeregisterEventSource = (void *)CapDeregisterEventSource;

}

void EventCaptureReset()
{
    std::lock_guard<std::mutex> g(lock);
    events.clear();
    failRegister = 0;
}

std::vector<CapturedEvent> EventCaptureAll()
{
    std::lock_guard<std::mutex> g(lock);
    return events;
}

std::vector<CapturedEvent> EventCaptureMatching(const std::string &piece)
{
    std::vector<CapturedEvent> out;
    for (const CapturedEvent &e : EventCaptureAll())
        if (e.text.find(piece) != std::string::npos)
            out.push_back(e);
    return out;
}

bool EventCaptureWaitFor(const std::string &piece, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (!EventCaptureMatching(piece).empty())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(10);
    }
}

void EventCaptureFailRegister(DWORD code)
{
    std::lock_guard<std::mutex> g(lock);
    failRegister = code;
}

long EventCaptureOpenHandles()
{
    std::lock_guard<std::mutex> g(lock);
    return openHandles;
}

std::vector<CapturedEvent> EventFileRead(const std::string &path)
{
    std::vector<CapturedEvent> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c != '\n') {
            line += (char)c;
            continue;
        }
        unsigned type = 0;
        unsigned long id = 0;
        int used = 0;
        if (sscanf(line.c_str(), "%u %lx %n", &type, &id, &used) >= 2) {
            CapturedEvent e;
            e.type = (WORD)type;
            e.id = (DWORD)id;
            e.text = Unescape(line.substr(used));
            out.push_back(e);
        }
        line.clear();
    }
    fclose(f);
    return out;
}

bool AppendSharedFile(const std::string &path, const std::string &text, DWORD share)
{
    /* Several processes may append: retry while another one holds the file. */
    for (int attempt = 0; attempt < 200; attempt++) {
        HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, share, NULL, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD written;
            BOOL ok = WriteFile(f, text.data(), (DWORD)text.size(), &written, NULL);
            CloseHandle(f);
            return ok && written == text.size();
        }
        Sleep(5);
    }
    return false;
}

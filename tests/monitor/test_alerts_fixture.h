/* Fixture of the alert tests: a stand-in machine of its own for full names,
 * a sender name of its own for the recorded pop-ups, captured events. */
#ifndef TSLY_TEST_ALERTS_FIXTURE_H
#define TSLY_TEST_ALERTS_FIXTURE_H

#include <gtest/gtest.h>

#include "diag/diag.h"
#include "eventcap.h"
#include "netdir.h"
#include "test_snapshot_images.h"
#include "testutil.h"

#include <cstdio>

/* A test builds its settings with Settings, passes two images to AlertChanges and reads the
   outcome back through Events and Popups. Expected texts are put together from machine and sender,
   which SetUp renews for each test. */
class Alerts : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = ScratchName("ALM");
        sender = ScratchName("ALS");
        ASSERT_EQ(NetDirCreateMachine(NetDirWide(machine)), ERROR_SUCCESS);
        state.Computer(sender);
        state.Watch(machine);
        /* Without a queue object here, a test that wants to see the worker woken has to supply its
           own. */
        MonitorState.MonitorMailQueue = NULL;
        EventCaptureReset();
    }
    void TearDown() override
    {
        NetDirDeleteMachine(NetDirWide(machine));
        NetDirClearMessages(NetDirWide(sender));
    }

    static GroupSettings Settings(bool added, bool removed, bool log, bool mail, bool popup,
                                  const char *popupTo = "alice", const char *mailTo = "")
    {
        GroupSettings s;
        /* Clears the fields that are not set below, so that no test depends on leftover stack
           contents. */
        memset(&s, 0, sizeof s);
        s.monitored = 1;
        s.reportAdded = added;
        s.reportRemoved = removed;
        s.toEventLog = log;
        s.toMail = mail;
        s.toPopup = popup;
        /* lstrcpynA cuts a text that is too long and still ends it with a null. */
        lstrcpynA(s.popupTo, popupTo, sizeof s.popupTo);
        lstrcpynA(s.mailTo, mailTo, sizeof s.mailTo);
        return s;
    }

    struct Popup {
        std::string to, text;
        bool operator==(const Popup &o) const { return to == o.to && text == o.text; }
    };
    std::vector<Popup> Popups()
    {
        std::vector<Popup> out;
        for (const NetDirMessage &m : NetDirMessages(NetDirWide(sender)))
            out.push_back({NetDirAnsi(m.to), NetDirAnsi(m.text)});
        return out;
    }
    std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        for (const CapturedEvent &e : EventCaptureAll()) {
            /* The check does not stop the test, so the texts are still compared. A test that
               expects an error event must read EventCaptureAll itself. */
            EXPECT_EQ(e.id, (DWORD)MSG_WARNING) << e.text;
            out.push_back(e.text);
        }
        return out;
    }
    std::string Where(const std::string &group) { return machine + "\\" + group; }

    /* The five padded digits keep the names equally long and make text order the same as number
       order: u00002 comes before u00010. */
    static std::vector<std::string> Numbered(const char *stem, int n)
    {
        std::vector<std::string> out;
        char name[32];
        for (int i = 0; i < n; i++) {
            snprintf(name, sizeof name, "%s%05d", stem, i);
            out.push_back(name);
        }
        return out;
    }
    /* The list lines of names without full names, in image order. */
    static std::string Lines(const std::vector<std::string> &names)
    {
        std::string out;
        for (const std::string &n : SortedAsImage(names))
            out += "    " + n + "\r\n";
        return out;
    }
    /* How many lines of these names a list takes before it passes 65280
     * characters, and the list text with its closing line. */
    static size_t ListedBeforeCut(const std::vector<std::string> &names, std::string *list)
    {
        std::string text;
        size_t n = 0;
        for (const std::string &name : SortedAsImage(names)) {
            text += "    " + name + "\r\n";
            n++;
            /* Checked after the line is added, so the line that passes the limit is kept and
               counted. A list that never passes it gets no closing line. */
            if (text.size() > 65280) {
                text += "....more (see user manager for complete list)\r\n";
                break;
            }
        }
        if (list)
            *list = text;
        return n;
    }

    MonitorStateScope state;
    std::string machine, sender;
};

#endif

/* Helpers of the snapshot, cache and alert tests: images built from name
 * lists, read back as lists, and the monitor state set per test. */
#ifndef TSLY_TEST_SNAPSHOT_IMAGES_H
#define TSLY_TEST_SNAPSHOT_IMAGES_H

#include "monitor/monitor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct ImageFree {
    void operator()(GroupImage *image) const { if (image) LocalFree(image); }
};
typedef std::unique_ptr<GroupImage, ImageFree> ImagePtr;

/* The names in slot order, up to the first empty slot. */
inline std::vector<std::string> ImageNames(const GroupImage *image)
{
    std::vector<std::string> out;
    for (DWORD i = 0; i < IMAGE_SLOTS && image->names[i][0]; i++)
        out.push_back(std::string(image->names[i], strnlen(image->names[i], IMAGE_SLOT_SIZE)));
    return out;
}

/* The names sorted as an image holds them (lstrcmpiA; equal ones in byte order). */
inline std::vector<std::string> SortedAsImage(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        int c = lstrcmpiA(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : strcmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

/* A zero-filled image of the given names (each cut to 20 bytes), in the
 * given order and count; sort them first for a proper image. */
inline ImagePtr MakeImage(const std::vector<std::string> &names)
{
    GroupImage *image = (GroupImage *)LocalAlloc(LPTR, sizeof(GroupImage));
    for (size_t i = 0; i < names.size() && i < IMAGE_MAX_NAMES; i++)
        memcpy(image->names[i], names[i].data(), std::min<size_t>(names[i].size(), IMAGE_NAME_MAX));
    image->count = (DWORD)std::min<size_t>(names.size(), IMAGE_MAX_NAMES);
    return ImagePtr(image);
}

inline ImagePtr MakeSortedImage(const std::vector<std::string> &names)
{
    return MakeImage(SortedAsImage(names));
}

/* Sets the fields of the monitor state that the snapshot, cache and alerts
 * read; puts the whole state back at the end of the test. */
class MonitorStateScope {
public:
    MonitorStateScope() { saved = MonitorState; }
    ~MonitorStateScope() { MonitorState = saved; }

    /* Watch another machine (server "\\name"), or this one for "". */
    void Watch(const std::string &machine)
    {
        if (machine.empty()) {
            MonitorState.RemoteServer = NULL;
            lstrcpynA(MonitorState.WatchedMachine, MonitorState.ComputerName,
                      sizeof MonitorState.WatchedMachine);
            return;
        }
        std::string unc = "\\\\" + machine;
        MultiByteToWideChar(CP_ACP, 0, unc.c_str(), -1, MonitorState.RemoteServerText,
                            (int)(sizeof MonitorState.RemoteServerText / sizeof(WCHAR)));
        MonitorState.RemoteServer = MonitorState.RemoteServerText;
        lstrcpynA(MonitorState.DataSourceUnc, unc.c_str(), sizeof MonitorState.DataSourceUnc);
        lstrcpynA(MonitorState.WatchedMachine, machine.c_str(), sizeof MonitorState.WatchedMachine);
    }
    void Computer(const std::string &name)
    {
        lstrcpynA(MonitorState.ComputerName, name.c_str(), sizeof MonitorState.ComputerName);
    }
    void CacheDir(const std::string &dir)
    {
        lstrcpynA(MonitorState.CacheDir, dir.c_str(), sizeof MonitorState.CacheDir);
    }

private:
    MONITOR_STATE saved;
};

#endif

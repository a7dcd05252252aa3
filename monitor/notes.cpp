/*
 * Problems the check cycle meets again and again (a group value that does
 * not fit, a cache file held open, a name that cannot be a file name) are
 * reported once while they last, not in every cycle: each is noted by a
 * hash of its kind and name, and a cycle that does not meet it again
 * forgets it, so that it is reported anew should it come back.
 */
#include "monitor.h"

static DWORD MonitorNoteHash(LPCSTR kind, LPCSTR name)
{
    DWORD hash = 2166136261u;   /* FNV-1a */
    for (LPCSTR p = kind; *p; p++)
        hash = (hash ^ (BYTE)*p) * 16777619u;
    hash = (hash ^ 0xFF) * 16777619u;
    for (LPCSTR p = name; *p; p++)
        hash = (hash ^ (BYTE)*p) * 16777619u;
    return hash ? hash : 1;   /* 0 marks a free entry */
}

BOOL MonitorNoteProblem(LPCSTR kind, LPCSTR name)
{
    MONITOR_STATE *m = &MonitorState;
    DWORD hash = MonitorNoteHash(kind, name);
    int free = -1;
    for (int i = 0; i < MON_NOTES; i++) {
        if (m->Notes[i].Hash == hash) {
            m->Notes[i].Cycle = m->NotesCycle;
            return FALSE;
        }
        if (!m->Notes[i].Hash && free < 0)
            free = i;
    }
    /* A full table takes no more: such a problem is reported every cycle. */
    if (free >= 0) {
        m->Notes[free].Hash = hash;
        m->Notes[free].Cycle = m->NotesCycle;
    }
    return TRUE;
}

void MonitorNotesCycleEnd(void)
{
    MONITOR_STATE *m = &MonitorState;
    for (int i = 0; i < MON_NOTES; i++)
        if (m->Notes[i].Hash && m->Notes[i].Cycle != m->NotesCycle)
            m->Notes[i].Hash = 0;
    m->NotesCycle++;
}

/* The mail queue as tests look into it: a letter's index values, the
 * letter queued with a subject, and the letters queued. */
#ifndef TSLY_TEST_QUEUEUTIL_H
#define TSLY_TEST_QUEUEUTIL_H

#include <set>
#include <string>

/* One value of a letter's index section, "" when missing. */
std::string QueueValue(const std::string &section, const char *key);
/* The body path (its section name) of the queued letter with this
 * subject, or "". */
std::string QueuedLetter(const std::string &subject);
/* The body paths (section names) of every letter in the queue. */
std::set<std::string> QueuedLetters();

#endif

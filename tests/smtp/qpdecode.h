/* Quoted-printable (RFC 2045 section 6.7) and Q-encoded words (RFC 2047)
 * read back, for the tests that check what the client encoded. */
#ifndef TSLY_TEST_QPDECODE_H
#define TSLY_TEST_QPDECODE_H

#include <ctype.h>
#include <string>
#include <vector>

/* Lines without their line ends; a line ending in "=" joins the next. Each
 * hard line end comes back as CR LF. */
inline std::string QpDecode(const std::vector<std::string> &lines)
{
    std::string out;
    for (std::string line : lines) {
        bool soft = !line.empty() && line.back() == '=';
        if (soft)
            line.pop_back();
        for (size_t j = 0; j < line.size(); j++) {
            if (line[j] == '=' && j + 2 < line.size() + 1 && isxdigit((unsigned char)line[j + 1]) &&
                isxdigit((unsigned char)line[j + 2])) {
                out += (char)std::stoi(line.substr(j + 1, 2), nullptr, 16);
                j += 2;
            } else {
                out += line[j];
            }
        }
        if (!soft)
            out += "\r\n";
    }
    return out;
}

/* The text of a Q-encoded word's encoded part. */
inline std::string QDecode(const std::string &q)
{
    std::string out;
    for (size_t j = 0; j < q.size(); j++) {
        if (q[j] == '_') {
            out += ' ';
        } else if (q[j] == '=' && j + 2 < q.size() + 1) {
            out += (char)std::stoi(q.substr(j + 1, 2), nullptr, 16);
            j += 2;
        } else {
            out += q[j];
        }
    }
    return out;
}

#endif

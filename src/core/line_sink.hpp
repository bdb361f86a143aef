// Where the tool's output lines go. A line is handed over whole, with its line feed,
// so that it is written in one piece; lines are written in the order handed over.
#pragma once

#include <string_view>

namespace natjoin {

class BlockEcho;

class LineSink {
public:
    // Hands over `line`, which ends with its line feed.
    virtual void put_line(std::string_view line) = 0;
    // Hands over the lines of `echo`, after every line handed over before it and
    // before any handed over after it. A sink may form them later, from the data
    // that `echo` holds; by default they are formed and handed over here.
    virtual void put_echo(BlockEcho&& echo);
    // Whether put_echo forms `echo` on a thread of its own, beside the caller; when
    // false, the caller may as well hand its lines over one by one.
    virtual bool forms_beside(const BlockEcho&) const { return false; }
    // Hands `line` over when that needs no wait, and says whether it did; by default
    // nothing is taken, and the caller hands the line over later.
    virtual bool offer_line(std::string_view /*line*/) { return false; }
    // From here on the lines handed over are held back: should the run end with a
    // fault before keep(), the output ends where it ended here, as though they had
    // never been handed over. False, with nothing held back, where the output cannot
    // take lines back.
    virtual bool hold_back() { return false; }
    // The lines held back since hold_back() stay.
    virtual void keep() {}

protected:
    ~LineSink() = default;
};

}  // namespace natjoin

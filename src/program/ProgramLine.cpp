/*
 * Non-empty text is held as a line store record that its owner must release; empty text is a null
 * pointer.
 */
#include "program/ProgramLine.h"

#include "program/LineStore.h"

ProgramLine::ProgramLine(std::string_view text)
{
    if (!text.empty())
        record = LineStore::instance().add(text);
}

ProgramLine& ProgramLine::operator=(const ProgramLine& other)
{
    // The temporary is built before the old record is released, so a throw while copying leaves
    // this line unchanged.
    if (this != &other)
        *this = ProgramLine(other.view());
    return *this;
}

ProgramLine& ProgramLine::operator=(ProgramLine&& other) noexcept
{
    // Otherwise a self-move would keep a pointer to the record just released.
    if (this != &other) {
        if (record != nullptr)
            LineStore::instance().release(record);
        record = std::exchange(other.record, nullptr);
    }
    return *this;
}

ProgramLine::~ProgramLine()
{
    if (record != nullptr)
        LineStore::instance().release(record);
}

std::string_view ProgramLine::view() const noexcept
{
    return record == nullptr ? std::string_view{} : LineStore::textOf(record);
}

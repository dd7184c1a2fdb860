#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/views/DebugCommand.h"

#include <QByteArray>

#include <vector>

class QSettings;

// The saved command lists of the debug dock, as values: their JSON command
// files and their place in the settings. No widget is involved, so every
// function takes and gives plain bytes and lists.
//
// JSON command file: one object whose key "Commands" holds an array of
// command objects, the read list first, each with the keys "Address",
// "Length", "MemoryType", "Name", "Options", "Read" and "Values" (sorted,
// indented by four blanks). Addresses are unsigned 64-bit integers.
//
// Settings: group "DebugCommands", array "commands", the read list first,
// one entry per command with the keys mName, mRead, mMemoryType, mAddress,
// mLength, mValues and mOptions.
class KESTRO_EXPORT DebugCommandFile
{
public:
    struct Lists
    {
        // Commands with mRead 1.
        std::vector<DebugCommand> mRead;
        // Every other command.
        std::vector<DebugCommand> mWrite;

        // Appends to the list that mRead names.
        void Append(const DebugCommand& aCommand);
        bool operator==(const Lists& aOther) const = default;
    };

    static constexpr const char* sSettingsGroup = "DebugCommands";
    static constexpr const char* sSettingsArray = "commands";

    DebugCommandFile() = delete;

    // The whole file, or std::runtime_error "Invalid json when fetching " and
    // the key that is missing or unusable ("Commands" for a text that is not
    // a JSON object with that key). Nothing is returned from a refused file.
    static Lists FromJson(const QByteArray& aBytes);
    static QByteArray ToJson(const Lists& aLists);

    static Lists Load(QSettings& aSettings);
    static void Save(QSettings& aSettings, const Lists& aLists);
};

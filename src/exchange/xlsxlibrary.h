#pragma once

#include <QtGlobal>
#include <xlsxwriter.h>

namespace Korvale {

// libxlsxwriter, loaded into a link namespace of its own. It zips with the system's
// minizip, and QuaZip exports a changed copy of the same functions under the same names:
// loaded into one namespace, one of the two would call the other's and crash.
class XlsxLibrary final
{
    Q_DISABLE_COPY_MOVE(XlsxLibrary)

public:
    // Loaded on first use and kept for the life of the program; nullptr when it cannot be.
    static const XlsxLibrary *instance();

    decltype(&::workbook_new) workbookNew = nullptr;
    decltype(&::workbook_add_format) addFormat = nullptr;
    decltype(&::format_set_num_format) setNumFormat = nullptr;
    decltype(&::workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&::worksheet_set_column) setColumn = nullptr;
    decltype(&::worksheet_write_string) writeString = nullptr;
    decltype(&::workbook_close) close = nullptr;
    decltype(&::lxw_strerror) strerror = nullptr;

private:
    XlsxLibrary() = default;
    ~XlsxLibrary() = default;
    bool load();
};

} // namespace Korvale

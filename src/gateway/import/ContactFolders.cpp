// See ContactFolders.h.
#include "gateway/import/ContactFolders.h"

#include "platform/mapi/PropTags.h"
#include "trace/TraceLine.h"

using namespace mapi;

namespace {

constexpr ULONG kBusinessFax = PROP_TAG(PT_STRING8, 0x3A24);
constexpr ULONG kPrimaryFax = PROP_TAG(PT_STRING8, 0x3A23);
constexpr ULONG kHomeFax = PROP_TAG(PT_STRING8, 0x3A25);

// Gives the empty text for a missing cell, a null pointer, or a cell of another type, such as the
// error value an absent property comes back as.
std::string TextCell(const SPropValue* cell) {
  return cell && PROP_TYPE(cell->ulPropTag) == PT_STRING8 && cell->Value.lpszA ? cell->Value.lpszA : "";
}

}  // namespace

void ReadContactFolder(ContactFaxDirectory& directory, const IMAPIFolderPtr& folder) {
  try {
    // The column order here fixes the indices used below: 0 is the entry id, 1 is the name, and 2
    // to 4 are the three fax numbers.
    MapiRowSet rows = folder.ContentsTable().QueryAll({PR_ENTRYID, PR_DISPLAY_NAME, kBusinessFax, kPrimaryFax, kHomeFax});
    for (int r = 0; r < rows.RowCount(); ++r) {
      EntryId id(rows.Cell(r, 0));
      // The id bytes are copied once per row and shared by every number of that contact.
      std::vector<uint8_t> bytes(id.Bytes().begin(), id.Bytes().end());
      const std::string name = TextCell(rows.Cell(r, 1));
      for (int column = 2; column <= 4; ++column) {
        const SPropValue* cell = rows.Cell(r, column);
        // Only string cells are added, so a contact without a home fax adds nothing for it. A
        // contact with three numbers gives three entries under one name.
        if (cell && PROP_TYPE(cell->ulPropTag) == PT_STRING8) directory.Add(name, TextCell(cell), bytes);
      }
    }
  } catch (const CMAPIException& e) {
    TraceLine("ReadContactFolder: %s", e.Describe().c_str());
  }
}

void RefillContactDirectory(ContactFaxDirectory& directory, const MapiSession& session) {
  // Cleared first, so a refill that ends early leaves only the contacts read in this pass.
  directory.Clear();
  try {
    IMsgStorePtr store = session.OpenDefaultStore();
    if (!store) return;
    IMAPIFolderPtr root = store.GetIPMRoot();
    MapiRowSet rows = root.HierarchyTable().QueryAll({PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTAINER_CLASS});
    for (int r = 0; r < rows.RowCount(); ++r) {
      // Folder classes are matched exactly and with case, so "IPF.Contact.Sub" and other classes
      // are skipped.
      if (TextCell(rows.Cell(r, 2)) != "IPF.Contact") continue;
      // ReadContactFolder catches its own store errors, so one bad folder does not stop the rest.
      // An error while opening a folder ends the whole refill.
      ReadContactFolder(directory, AsFolder(root.OpenEntryv(rows.Cell(r, 0))));
    }
  } catch (const CMAPIException& e) {
    TraceLine("Reading the contact folders: %s", e.Describe().c_str());
  }
}

/*
 * Copies the linked-in layout and logo bytes into wxWidgets' in-memory file system, then loads the
 * layout from there by URL. The load comes last because it needs both the handlers and the stored
 * files.
 */
#include "app/LayoutResource.h"

#include <cstdint>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/xrc/xmlres.h>

// Linked in by the build from app/resources/.
extern "C" const unsigned char velaGuiXrc[];
extern "C" const std::uint32_t velaGuiXrc_size;
extern "C" const unsigned char velaGuiLogo[];
extern "C" const std::uint32_t velaGuiLogo_size;

namespace {

constexpr const char* kDummyFile = "XRC_resource/dummy_file";
constexpr const char* kLayoutFile = "XRC_resource/gui$._gui.xrc";
constexpr const char* kLogoFile = "XRC_resource/gui$logo.png";
constexpr const char* kLayoutUrl = "memory:XRC_resource/gui$._gui.xrc";

// The toolkit may or may not have the "memory:" handler installed; probe it with a file of our own.
void EnsureMemoryFileSystem() {
    // AddFile works without a handler, but opening a "memory:" address needs one, so a failed open
    // means none is installed.
    wxMemoryFSHandler::AddFile(kDummyFile, wxString("dummy one"));
    wxFileSystem fileSystem;
    wxFSFile* probe = fileSystem.OpenFile(wxString("memory:") + kDummyFile);
    wxMemoryFSHandler::RemoveFile(kDummyFile);
    if (probe != nullptr) {
        delete probe;
    } else {
        // The file system takes ownership of the handler and deletes it at clean-up.
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
    }
}

} // namespace

void LoadLayoutResource() {
    static bool loaded = false;
    if (loaded) {
        return;
    }
    // Set before the work, so a load that fails is not tried again by later calls.
    loaded = true;
    wxXmlResource::Get()->InitAllHandlers();
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxPNGHandler);
    EnsureMemoryFileSystem();
    wxMemoryFSHandler::AddFileWithMimeType(kLayoutFile, velaGuiXrc, velaGuiXrc_size, "text/xml");
    wxMemoryFSHandler::AddFileWithMimeType(kLogoFile, velaGuiLogo, velaGuiLogo_size, "image/png");
    wxXmlResource::Get()->Load(kLayoutUrl);
}

#include "app/my_app.h"

#include "acquire/leftover_files.h"
#include "app/main_frame.h"
#include "app/one_instance.h"
#include "app/single_instance.h"
#include "gui/app_paths.h"
#include "gui/wx_text.h"
#include "net/qor_net.h"
#include "options/prefs.h"
#include "storedfiles/catalogue.h"
#include "storedfiles/control_file.h"
#include "storedfiles/signed_package.h"
#include "support/qor_io.h"
#include "support/qor_process.h"
#include "transfer/xfer_control.h"
#include "update/update_gui.h"
#include "update/version.h"

#include <cstdio>
#include <wx/filename.h>
#include <wx/msgdlg.h>

MyApp* g_mainapp = nullptr;
bool g_bHandedOver = false;
std::vector<std::string> g_program_args;

namespace
{
// The directory that holds a fetched loader update.
std::string loader_update_dir()
{
    return get_update_dir("");
}
} // namespace

void install_stderr_assert_handler()
{
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
        {
            std::fprintf(stderr, "wx assertion %s failed in %s (%s:%d): %s\n", cond.utf8_str().data(),
                         func.utf8_str().data(), file.utf8_str().data(), line, msg.utf8_str().data());
        });
}

MyApp::MyApp()
{
    // A default-sized list box makes GTK print a harmless critical message.
    GTKAllowDiagnosticsControl();
    GTKSuppressDiagnostics();
    Bind(wxEVT_QUERY_END_SESSION, &MyApp::OnShutdown, this);
}

bool MyApp::OnInit()
{
    // The base class would parse the command line with its own rules.
    install_stderr_assert_handler();
    std::vector<std::string> args = g_program_args;
    if (args.empty())
    {
        for (int i = 0; i < argc; ++i)
            args.push_back(from_wx(argv[i]));
    }
    return Startup(args);
}

bool MyApp::Startup(const std::vector<std::string>& args)
{
    m_bUpdatePending = false;
    g_mainapp = this;
    m_args = args;
    net_init();
    raise_descriptor_limit();

    if (IsAlreadyRunning())
    {
        g_bHandedOver = true;
        return false; // the running loader comes forward by itself
    }
    delete m_pOneInstance;
    m_pOneInstance = new MyOneInstance;

    if (!args.empty())
    {
        wxString dir = wxPathOnly(to_wx(args[0]));
        if (!dir.empty())
            wxSetWorkingDirectory(dir);
    }

    wxString err;
    if (!ParseCmdLine(err))
    {
        wxMessageBox(err, "Fatal error!", wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    qor_mkdir(g_strHomeDir.c_str());
    // Only the one running loader writes there, so whatever of its
    // temporary files is left is from a run that was killed mid-write.
    remove_interrupted_writes(g_strHomeDir, make_cachedir_path());

    if (!load_config("config.xml"))
    {
        wxMessageBox("Could not open OmbrixLoader config file!", "Fatal error!", wxOK | wxICON_ERROR, nullptr);
        return false;
    }

    m_pFrame = new MyFrame("Ombrix Loader " + to_wx(get_ver_string()), wxPoint(50, 50), wxSize(420, 285));
    m_pFrame->Show(true);
    SetTopWindow(m_pFrame);

    m_pFrame->load_prefs_file();
    m_bUpdatePending = m_pFrame->check_for_updates();
    // The preferences were read before there was a control file to resolve
    // their disc versions against.
    g_prefs.apply_download_versions();
    m_pFrame->apply_the_vars();
    remove_interrupted_torrent_writes(g_control_xml);

    if (m_bUpdatePending)
    {
        // No close event: no shutdown dialog and no preferences save; the
        // updater starts from OnExit.
        m_pFrame->Destroy();
        m_pFrame = nullptr;
        return true;
    }
    m_pFrame->start_transfers();
    return true;
}

bool MyApp::ParseCmdLine(wxString& err)
{
    m_arg_reader = std::make_unique<arg_reader>(m_args, LOADER_ARGS_FILE);
    loader_options opts;
    opts.home_dir = g_strHomeDir;
    opts.test_ctrl_url = g_strTestCtrlFile;
    opts.test_ctrlptr_url = g_strTestCtrlPtrFile;
    std::string message;
    bool ok = parse_loader_args(*m_arg_reader, opts, message);
    g_strHomeDir = opts.home_dir;
    g_strTestCtrlFile = opts.test_ctrl_url;
    g_strTestCtrlPtrFile = opts.test_ctrlptr_url;
    if (!opts.test_key_file.empty())
        use_test_key(opts.test_key_file);
    if (!opts.test_web_host.empty())
        g_strWebHost = opts.test_web_host;
    if (!ok)
        err = to_wx(message);
    return ok;
}

bool MyApp::GetNextArg(wxString& out)
{
    if (!m_arg_reader)
        m_arg_reader = std::make_unique<arg_reader>(m_args, LOADER_ARGS_FILE);
    std::string word;
    if (!m_arg_reader->next(word))
        return false;
    out = to_wx(word);
    return true;
}

bool MyApp::load_config(const std::string& path)
{
    std::string data;
    if (!read_whole_file(path, data))
        return false;

    // Content problems are shown as they are found; the window that would
    // own the boxes does not exist yet.
    struct startup_report : user_report
    {
        void do_error(const std::string& text) override
        {
            wxMessageBox(to_wx(text), "Error!", wxOK | wxICON_ERROR, nullptr);
        }
        void do_notify(const std::string& text) override
        {
            wxMessageBox(to_wx(text), "Note", wxOK | wxICON_NONE, nullptr);
        }
    } report;
    std::string err;
    if (parse_cfg_file(data.data(), data.size(), g_config_xml, &report, err))
        return true;
    wxMessageBox(to_wx(err), "Config File Error!", wxOK | wxICON_ERROR, nullptr);
    return false;
}

bool MyApp::IsAlreadyRunning()
{
    return probe_running_loader();
}

void MyApp::OnShutdown(wxCloseEvent& event)
{
    // The desktop asks whether the session may end: close like a forced
    // close, from the single-instance timer, outside this handler.
    if (!event.GetLoggingOff())
        g_bQuitFlag = true;
}

void MyApp::do_yield()
{
    Yield();
}

void MyApp::StopInstanceGuard()
{
    if (m_pOneInstance)
        m_pOneInstance->Shutdown();
}

int MyApp::OnExit()
{
    StopInstanceGuard();
    delete m_pOneInstance;
    m_pOneInstance = nullptr;
    if (m_bUpdatePending)
        start_updater();
    net_shutdown();
    return 0;
}

void MyApp::start_updater()
{
    std::vector<std::string> args = {"/bin/bash", loader_update_dir() + "/update.sh", "-dl_dir", get_ombrix_dir(),
                                     "-dl_args"};
    for (size_t i = 1; i < m_args.size(); ++i)
        args.push_back(m_args[i]);
    pid_t pid = 0;
    if (!spawn_executable(args, pid))
        std::fputs("ERROR : updater failed to start!\n", stderr);
}

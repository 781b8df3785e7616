/*
 * Holds the self-update steps that need no window. Versions are parsed from the update pointer
 * item and the emulator's manifest and are compared as triples. A downloaded archive is accepted
 * only if its size and then its SHA-512 match the item, and it is then written next to its update
 * directory, tested and extracted. The updater scripts get their argument lists here and are
 * polled until they exit. update_gui runs these in order and reports the err strings they fill.
 */
#include "update/self_update.h"

#include "storedfiles/ctrlptr_file.h"
#include "storedfiles/qor_xml.h"
#include "support/numstr.h"
#include "support/qor_digest.h"
#include "support/qor_io.h"
#include "support/qor_process.h"
#include "support/qor_timer.h"
#include "support/qor_unzip.h"
#include "update/version.h"

version_triple announced_version(const cptr_download& item)
{
    // Each number is parsed in base 10 from the item's text fields.
    return {numstr::ToUint32(item.major, 10), numstr::ToUint32(item.minor, 10), numstr::ToUint32(item.build, 10)};
}

version_triple own_version()
{
    return {get_ver_major(), get_ver_minor(), get_ver_build()};
}

bool is_newer(const version_triple& a, const version_triple& b)
{
    return compare_versions(a.major, a.minor, a.build, b.major, b.minor, b.build) > 0;
}

bool read_installed_version(const std::string& manifest_path, version_triple& out)
{
    std::string data;
    qor_xml xml;
    std::string err;
    // On every false return out is left unchanged, so the caller's default stays in place.
    if (!read_whole_file(manifest_path, data) || !xml.parse(data.data(), data.size(), err))
        return false;
    // The version element is looked up among the root's children, whatever the root is named, and
    // major, minor and build under it.
    const xml_element* version = qor_xml::find_child(xml.get_parsed_element(), "version", false);
    if (!version)
        return false;
    const xml_element* major = qor_xml::find_child(*version, "major", false);
    const xml_element* minor = qor_xml::find_child(*version, "minor", false);
    const xml_element* build = qor_xml::find_child(*version, "build", false);
    if (!major || !minor || !build)
        return false;
    out = {numstr::ToUint32(major->text, 10), numstr::ToUint32(minor->text, 10), numstr::ToUint32(build->text, 10)};
    return true;
}

const cptr_channel& selected_channel(const ctrlptr_main& ctrlptr)
{
    return IsDev() ? ctrlptr.dev : ctrlptr.stable;
}

std::string update_dir_in(const std::string& cache_dir, const std::string& prefix)
{
    return cache_dir + "/updates/update-" + prefix + "linux_x86";
}

const std::string& pick_update_url(const cptr_download& item, uint32_t clock_ms)
{
    // item.urls must not be empty; download_update checks this first. With 3 mirrors and a clock
    // of 1003 ms, index 1003 % 3 = 2 is used.
    return item.urls[clock_ms % item.urls.size()];
}

uint64_t announced_length(const cptr_download& item)
{
    return numstr::ToUint64(item.length, 10);
}

bool check_update_archive(const cptr_download& item, const std::string& data, std::string& err)
{
    // The size is checked first, so a wrong-length body is rejected before it is hashed.
    if (data.size() != announced_length(item))
    {
        err = "Download succeeded, but file size is incorrect.";
        return false;
    }
    // The digest of data is compared as a string with item.sha512.str().
    if (qor_digest::of(qor_digest::SHA512, data) != item.sha512.str())
    {
        err = "Download succeeded, but the file is corrupt.";
        return false;
    }
    return true;
}

namespace
{
bool write_archive(const std::string& path, const std::string& data, std::string& err)
{
    qor_io* io = qor_open(path.c_str(), OPEN_CREATE);
    if (!io)
    {
        err = "Could not create file " + path;
        return false;
    }
    size_t written = 0;
    // A short write counts as failure. The file is closed in both cases before err is set.
    bool ok = qor_write(data.data(), data.size(), &written, io) && written == data.size();
    qor_close(io);
    if (!ok)
        err = "Could not write created .zip file (disk full?)";
    return ok;
}
} // namespace

bool install_update_archive(const std::string& data, const std::string& cache_dir, const std::string& update_dir,
                            std::string& err, const std::function<void(const std::string&)>& stage)
{
    // The results of qor_mkdir are not checked; a failure shows up when the archive cannot be
    // created.
    qor_mkdir(cache_dir.c_str());
    qor_mkdir((cache_dir + "/updates").c_str());
    const std::string archive = update_dir + ".zip";
    if (!write_archive(archive, data, err))
        return false;
    qor_unzip zip;
    if (!zip.open(archive))
    {
        err = "Could not open downloaded .zip file " + archive;
        return false;
    }
    if (stage)
        stage("Verifying file(s)...");
    // Every member is tested before any is extracted, so a corrupt archive leaves no partly
    // extracted files.
    if (!zip.test_all())
    {
        err = "Downloaded .zip file was corrupt";
        return false;
    }
    if (stage)
        stage("Extracting file(s)...");
    return zip.extract_all(update_dir, err);
}

std::vector<std::string> ombrix_updater_args(const std::string& update_dir, const std::string& ombrix_dir)
{
    return {"/bin/bash", update_dir + "/update_ombrix.sh", "-dl_dir", ombrix_dir};
}

std::vector<std::string> loader_updater_args(const std::string& update_dir, const std::string& working_dir,
                                             const std::vector<std::string>& program_args)
{
    std::vector<std::string> args = {"/bin/bash", update_dir + "/update.sh", "-dl_dir", working_dir, "-dl_args"};
    args.insert(args.end(), program_args.begin(), program_args.end());
    return args;
}

bool wait_for_updater(pid_t pid, int& exit_code, const std::function<void()>& between, unsigned poll_ms)
{
    for (;;)
    {
        // A status of 1 means the process ended and exit_code is set; 2 means it is still running;
        // any other value ends the wait with false.
        int status = wait_executable(pid, &exit_code);
        if (status == 1)
            return true;
        if (status != 2)
            return false;
        if (between)
            between();
        make_delay(poll_ms);
    }
}

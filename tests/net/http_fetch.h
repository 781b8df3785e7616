// Test helper: one whole HTTP request with qor_client and qor_http, the way
// the program's callers drive them (connect, request, headers, body), with
// every loop bounded so a broken server cannot hang a test.
#pragma once

#include "net/qor_client.h"
#include "net/qor_http.h"

#include <cstdint>
#include <string>

struct fetch_options
{
    unsigned timeout_ms = 2000; // per step
    int buffer = 1024;          // bytes per Receive
    std::string if_modified_since;
    bool head = false;
    bool close = true;
};

struct fetch_result
{
    int connect = -1; // connect code
    int headers = -1; // last GetHeaders code
    int body = -1;    // last Receive code
    int code = 0;     // GetResultCode
    uint64_t content_length = 0;
    std::string last_modified;
    std::string data;
    bool connected_after = false; // client still connected at the end
    std::string refusal;          // GetRefusal at the end
};

// Runs the request over client (connecting it when it is not connected).
fetch_result http_fetch(qor_client& client, qor_http& http, const std::string& url,
                        const fetch_options& options = fetch_options());
fetch_result http_fetch(const std::string& url, const fetch_options& options = fetch_options());

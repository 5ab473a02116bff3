#include "instance_factory.h"

#include "logger.h"

namespace {

constexpr std::uint32_t default_chunk_frames = 64;
constexpr int update_thread_ready_timeout_ms = 5000;

std::uint32_t use_default_chunk_frames() {
    LOG_MAIN(LEVEL_INFO) << "Using default frames per chunk=" << default_chunk_frames;
    return default_chunk_frames;
}

std::uint32_t no_good_ratio() {
    LOG_MAIN(LEVEL_INFO) << "Did not find a good frames per chunk ratio";
    return use_default_chunk_frames();
}

std::uint32_t direct_multiple(std::uint32_t chunk) {
    LOG_MAIN(LEVEL_INFO) << "Selecting processing frames per chunk=" << chunk
                         << " (direct multiple)";
    return chunk;
}

void add_parameter(const ProcessInstance& instance, const std::string& key,
                   const std::string& value) {
    orbine_SetParameter(instance.parameter_set, key.c_str(), value.c_str());
}

void set_parameters(const ProcessInstance& instance, const InstanceSettings& settings) {
    if (!settings.state_filename.empty())
        add_parameter(instance, "STATE_FILENAME", settings.state_filename);
    if (!settings.onair_filename.empty())
        add_parameter(instance, "STATE_ONAIR", settings.onair_filename);
    if (settings.storage_ro) add_parameter(instance, "STORAGE_RO", "1");
    if (settings.state_ro) add_parameter(instance, "STATE_RO", "1");
    for (const auto& [key, value] : settings.params) {
        LOG_MAIN(LEVEL_VERB3) << "Adding parameter " << key << "=" << value;
        add_parameter(instance, key, value);
    }
}

void hand_over_pending_metadata(ProcessInstance& instance) {
    for (const auto& [key, value] : instance.pending_metadata)
        orbine_SetMetadata(instance.process, key.c_str(), value.c_str());
    instance.pending_metadata.clear();
}

// A handle of -1 has no status to ask; each port asked for needs its listener.
bool web_server_listens(const InstanceSettings& settings, WebServerHandle server) {
    if (server == -1) return false;
    const int status = orbine_Webserver_Status(server);
    if (settings.http_port != 0 && (status & ORBINE_WEB_HTTP_LISTENING) == 0) return false;
    if (settings.https_port != 0 && (status & ORBINE_WEB_HTTPS_LISTENING) == 0) return false;
    return true;
}

}  // namespace

InstanceFactory make_instance_factory(const InstanceSettings& settings) {
    return [settings](std::uint32_t frames) { return make_instance(settings, frames); };
}

std::uint32_t select_chunk_frames(std::uint32_t frames) {
    if (frames == 0) return use_default_chunk_frames();
    // The engine promises a list; a null one is taken as empty, which leads to the safe default.
    const orbine_ChunkFrames* sizes = orbine_GetPossibleChunkSizeInFrames();
    if (sizes == nullptr || sizes[0] == 0) return no_good_ratio();

    // Walk the sizes up to the first one above the period: an exact fit wins at once, else the
    // last smaller size that divides the period.
    std::uint32_t divisor = 0;
    for (const orbine_ChunkFrames* size = sizes; *size != 0 && *size <= frames; ++size) {
        if (*size == frames) {
            LOG_MAIN(LEVEL_INFO) << "Selecting processing frames per chunk=" << frames;
            return frames;
        }
        if (frames % *size == 0) divisor = *size;
    }
    if (divisor != 0) return direct_multiple(divisor);

    // Then the first larger size that is a whole number of periods.
    for (const orbine_ChunkFrames* size = sizes; *size != 0; ++size) {
        if (*size > frames && *size % frames == 0) return direct_multiple(*size);
    }
    return no_good_ratio();
}

std::shared_ptr<ProcessInstance> make_instance(const InstanceSettings& settings,
                                               std::uint32_t frames) {
    const std::uint32_t chunk = select_chunk_frames(frames);
    auto instance = std::make_shared<ProcessInstance>();
    set_parameters(*instance, settings);
    // Metadata needs a process, which does not exist yet.
    for (const auto& pair : settings.metadata) {
        LOG_MAIN(LEVEL_VERB3) << "Adding metadata " << pair.first << "=" << pair.second;
        instance->pending_metadata.push_back(pair);
    }

    // Returning an empty pointer drops the only reference, so the destructor tears down exactly
    // what was started, here on the caller's thread.
    instance->process =
        orbine_InitProcess3(settings.storage_path.c_str(), instance->parameter_set, chunk);
    if (instance->process == nullptr) {
        LOG_MAIN(LEVEL_FATAL) << "Error creating the process, aborting";
        return nullptr;
    }
    hand_over_pending_metadata(*instance);

    instance->start_update_thread(settings.json_port);
    if (orbine_WaitUpdateThreadReady(instance->process, update_thread_ready_timeout_ms) < 0) {
        LOG_MAIN(LEVEL_FATAL) << "Error creating the process, aborting";
        return nullptr;
    }

    if (settings.http_port == 0 && settings.https_port == 0) return instance;
    instance->web_server =
        orbine_Webserver(settings.http_port, settings.https_port, instance->process);
    if (!web_server_listens(settings, instance->web_server)) {
        LOG_MAIN(LEVEL_FATAL) << "Error starting web server, aborting";
        return nullptr;
    }
    return instance;
}

// File-system volumes, text device paths and the LoadFile2 initrd offer of the fake firmware.
#include <algorithm>
#include <cstring>

#include "tests/fake_firmware/fake_devices.h"

namespace orvel::fake {
namespace {

// Type, subtype and the little-endian node length 4. Paths registered or passed in by tests carry
// no end node; convert_text and low_path append this one.
const std::vector<uint8_t> end_node = {u::END_DEVICE_PATH_TYPE, u::END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                       4, 0};

// An open volume root or file. Close deletes it.
struct open_file {
  // Must stay the first member, since the file functions cast their This pointer straight back to
  // open_file.
  u::EFI_FILE_PROTOCOL proto{};
  fake_volume* volume = nullptr;
  fake_file_data* data = nullptr;  // nullptr for the volume root
  size_t position = 0;  // bytes read, or entries handed out by a directory
  std::u16string name;  // the name it was opened by
};

u::EFI_STATUS file_open(u::EFI_FILE_PROTOCOL* self, u::EFI_FILE_PROTOCOL** out,
                        const u::CHAR16* name, uint64_t mode, uint64_t);
u::EFI_STATUS file_close(u::EFI_FILE_PROTOCOL* self);
u::EFI_STATUS file_read(u::EFI_FILE_PROTOCOL* self, u::UINTN* size, void* buffer);
u::EFI_STATUS file_get_info(u::EFI_FILE_PROTOCOL* self, const u::EFI_GUID* type, u::UINTN* size,
                            void* buffer);

u::EFI_STATUS read_directory_entry(fake_firmware& fw, open_file* f, u::UINTN* size, void* buffer);

// Makes the object behind both OpenVolume and Open. Each one raises the volume's open_handles and
// only file_close lowers it, so a count above 0 at the end of a test means a handle was left open.
open_file* new_open_file(fake_volume* volume, fake_file_data* data) {
  auto* f = new open_file;
  f->proto.Revision = 0x10000;
  f->proto.Open = file_open;
  f->proto.Close = file_close;
  f->proto.Read = file_read;
  f->proto.GetInfo = file_get_info;
  f->volume = volume;
  f->data = data;
  ++volume->open_handles;
  return f;
}

// The handle made here has no data, which sets it apart from the root directory opened by the
// empty name: this one can open names but not be read, the other can be read but not open names.
u::EFI_STATUS open_volume(u::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, u::EFI_FILE_PROTOCOL** root) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("OpenVolume")) return *s;
  *root = &new_open_file(reinterpret_cast<fake_volume*>(self), nullptr)->proto;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS file_open(u::EFI_FILE_PROTOCOL* self, u::EFI_FILE_PROTOCOL** out,
                        const u::CHAR16* name, uint64_t mode, uint64_t) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("Open")) return *s;
  auto* f = reinterpret_cast<open_file*>(self);
  std::u16string n;
  while (*name) n += *name++;
  // Recorded before the checks below, so names that are missing or refused show up in opened too.
  // Only an injected fault keeps a name out.
  f->volume->opened.push_back(n);
  // Files and directories cannot open further names, and the whole name is the map key. A file in
  // a subdirectory is therefore reached only by its full name from the volume root, spelled as the
  // test registered it.
  if (f->data != nullptr || mode != u::EFI_FILE_MODE_READ) return u::EFI_INVALID_PARAMETER;
  fake_file_data* data = &f->volume->root;
  if (!n.empty()) {
    auto it = f->volume->files.find(n);
    if (it == f->volume->files.end()) return u::EFI_NOT_FOUND;
    data = &it->second;
  }
  open_file* opened = new_open_file(f->volume, data);
  opened->name = n;
  *out = &opened->proto;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS file_close(u::EFI_FILE_PROTOCOL* self) {
  auto& fw = fake_firmware::current();
  // The injected status is dropped: Close is logged and counted, but it releases the handle and
  // succeeds whatever fault was set.
  fw.enter("Close");
  auto* f = reinterpret_cast<open_file*>(self);
  --f->volume->open_handles;
  delete f;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS file_read(u::EFI_FILE_PROTOCOL* self, u::UINTN* size, void* buffer) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("Read")) return *s;
  auto* f = reinterpret_cast<open_file*>(self);
  if (f->data == nullptr) return u::EFI_UNSUPPORTED;
  const auto& d = *f->data;
  if (d.directory) return read_directory_entry(fw, f, size, buffer);
  // Three limits apply: the caller's size, read_chunk and the bytes left. A 10000-byte file with
  // read_chunk 4096, read with a large buffer, gives 4096, 4096, 1808 and then 0 bytes.
  size_t n = std::min<size_t>(*size, d.read_chunk);
  // position grows only by an n already capped here, so it stays within bytes.size() and the
  // subtraction cannot wrap as long as the test does not shrink the file while it is open.
  n = std::min(n, d.bytes.size() - f->position);
  // Compared with the position at the start of the call, so a read that begins below the mark may
  // run past it. With read_chunk 4096 and short_read_at 5000, two reads give 4096 bytes each and
  // the third gives 0.
  if (f->position >= d.short_read_at) n = 0;
  std::memcpy(buffer, d.bytes.data() + f->position, n);
  f->position += n;
  *size = n;
  return u::EFI_SUCCESS;
}

// Writes an EFI_FILE_INFO record with its name; EFI_BUFFER_TOO_SMALL and the size needed when
// the buffer cannot hold it.
u::EFI_STATUS write_file_info(const fake_file_data& d, const std::u16string& name, u::UINTN* size,
                              void* buffer) {
  // The name follows the structure with its terminator, two bytes per unit: a five-unit name adds
  // 12 bytes.
  const u::UINTN needed = sizeof(u::EFI_FILE_INFO) + (name.size() + 1) * 2;
  if (*size < needed) {
    *size = needed;
    return u::EFI_BUFFER_TOO_SMALL;
  }
  u::EFI_FILE_INFO info{};
  info.Size = needed;
  info.FileSize = d.reported_size != ~0ull ? d.reported_size
                  : d.directory        ? 4096  // FAT reports a directory's cluster
                                       : d.bytes.size();
  info.PhysicalSize = info.FileSize;
  info.Attribute = d.directory ? u::EFI_FILE_DIRECTORY : 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // The record is built locally and copied bytewise, so this function works with a buffer of any
  // alignment. That is why read_directory_entry has to check the alignment itself.
  std::memcpy(out, &info, sizeof info);
  std::memcpy(out + sizeof info, name.c_str(), (name.size() + 1) * 2);
  *size = needed;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS read_directory_entry(fake_firmware& fw, open_file* f, u::UINTN* size,
                                   void* buffer) {
  const auto& entries = f->data->entries;
  // For a directory, position is an index into entries, not a byte count. Past the last entry each
  // further read gives 0 bytes again.
  if (f->position >= entries.size()) {
    *size = 0;
    return u::EFI_SUCCESS;
  }
  if (reinterpret_cast<uintptr_t>(buffer) % 8 != 0)
    fw.violations.push_back("directory Read into a buffer that is not 8-byte aligned");
  // Entries are names only and are not looked up in the volume's files. Each record therefore
  // describes an ordinary file of size 0, whatever the name refers to.
  const fake_file_data entry{};
  const u::EFI_STATUS status = write_file_info(entry, entries[f->position], size, buffer);
  // A buffer that is too small leaves the position alone, so a retry with the reported size gets
  // the same entry instead of skipping it.
  if (status == u::EFI_SUCCESS) ++f->position;
  return status;
}

u::EFI_STATUS file_get_info(u::EFI_FILE_PROTOCOL* self, const u::EFI_GUID* type, u::UINTN* size,
                            void* buffer) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("GetInfo")) return *s;
  auto* f = reinterpret_cast<open_file*>(self);
  if (f->data == nullptr || !u::guid_equal(*type, u::EFI_FILE_INFO_ID)) return u::EFI_UNSUPPORTED;
  // The record names the file itself, not the path it was opened by.
  std::u16string name = f->name;
  // Keeps what follows the last backslash: \EFI\BOOT\a.efi becomes a.efi. A name without a
  // separator stays whole, and the root directory's name stays empty.
  if (const size_t cut = name.rfind(u'\\'); cut != std::u16string::npos) name.erase(0, cut + 1);
  return write_file_info(*f->data, name, size, buffer);
}

u::EFI_DEVICE_PATH_PROTOCOL* convert_text(const u::CHAR16* text) {
  auto& fw = fake_firmware::current();
  // Only logs and counts the call. The function returns a pointer, not a status, so an injected
  // fault has no effect here.
  fw.enter("ConvertTextToDevicePath");
  void* iface = nullptr;
  // This protocol's function gets no This pointer, so the object is found through the handle that
  // carries the protocol. The first such handle wins, so a second add_text_paths would not be
  // consulted.
  for (auto& h : fw.handles) {
    if ((iface = fw.protocol_of(&h, u::EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID))) break;
  }
  auto* paths = static_cast<fake_text_paths*>(iface);
  std::u16string t;
  while (*text) t += *text++;
  paths->converted.push_back(t);
  auto it = paths->paths.find(t);
  if (it == paths->paths.end()) return nullptr;
  std::vector<uint8_t> bytes = it->second;
  bytes.insert(bytes.end(), end_node.begin(), end_node.end());
  void* p = nullptr;
  // Goes through the table slot, as the stub's own allocations do, so the caller owns the block
  // and a test that replaces AllocatePool also affects this one.
  if (fw.bs.AllocatePool(u::EfiBootServicesData, bytes.size(), &p) != u::EFI_SUCCESS) {
    return nullptr;
  }
  std::memcpy(p, bytes.data(), bytes.size());
  return static_cast<u::EFI_DEVICE_PATH_PROTOCOL*>(p);
}

u::EFI_STATUS load_file(u::EFI_LOAD_FILE2_PROTOCOL* self, u::EFI_DEVICE_PATH_PROTOCOL* path,
                        u::BOOLEAN boot_policy, u::UINTN* size, void* buffer) {
  auto& fw = fake_firmware::current();
  auto* lf = reinterpret_cast<fake_load_file2*>(self);
  if (auto s = fw.enter("LoadFile")) {
    *size = lf->size_written_on_failure;
    return *s;
  }
  if (path == nullptr || boot_policy != 0 || size == nullptr) return u::EFI_INVALID_PARAMETER;
  // A null buffer counts as a size probe. For 1000 bytes, a probe with size 0 returns
  // EFI_BUFFER_TOO_SMALL and writes 1000. probe_succeeds matters only when the size passed in
  // already covers the bytes.
  if (*size < lf->bytes.size() || (buffer == nullptr && !lf->probe_succeeds)) {
    *size = lf->bytes.size();
    return u::EFI_BUFFER_TOO_SMALL;
  }
  // The buffer is null here only for a probe that is to succeed. The size reported next may differ
  // from the bytes copied when the test set size_loaded.
  if (buffer != nullptr) std::memcpy(buffer, lf->bytes.data(), lf->bytes.size());
  *size = lf->size_loaded != ~u::UINTN(0) ? lf->size_loaded : lf->bytes.size();
  return u::EFI_SUCCESS;
}

// Places a device path below 4 GiB, as the firmware's own paths are.
u::EFI_DEVICE_PATH_PROTOCOL* low_path(std::vector<uint8_t> bytes) {
  bytes.insert(bytes.end(), end_node.begin(), end_node.end());
  auto& fw = fake_firmware::current();
  return reinterpret_cast<u::EFI_DEVICE_PATH_PROTOCOL*>(fw.low_copy(bytes.data(), bytes.size()));
}

}  // namespace

// The length counts the four header bytes and is stored low byte first. A 16-byte body gives 20,
// stored as 0x14 0x00; a 300-byte body gives 304, stored as 0x30 0x01. The field has 16 bits, so a
// body may hold at most 65531 bytes.
std::vector<uint8_t> node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& body) {
  const size_t length = body.size() + 4;
  std::vector<uint8_t> out = {type, subtype, uint8_t(length), uint8_t(length >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> vendor_node(const u::EFI_GUID& guid) {
  auto* b = reinterpret_cast<const uint8_t*>(&guid);
  return node(u::MEDIA_DEVICE_PATH, u::MEDIA_VENDOR_DP, std::vector<uint8_t>(b, b + 16));
}

std::vector<uint8_t> file_path_node(const std::u16string& name) {
  // The zero fill supplies the terminator, as only the name's own units are copied over it.
  std::vector<uint8_t> body((name.size() + 1) * 2, 0);
  std::memcpy(body.data(), name.data(), name.size() * 2);
  return node(u::MEDIA_DEVICE_PATH, u::MEDIA_FILEPATH_DP, body);
}

fake_volume* add_volume(const std::vector<uint8_t>& device_path) {
  auto& fw = fake_firmware::current();
  auto* v = fw.own(std::make_shared<fake_volume>());
  v->proto.Revision = 0x10000;
  v->proto.OpenVolume = open_volume;
  // Lets the directory opened by the empty name be read entry by entry; a test lists the names in
  // root.entries.
  v->root.directory = true;
  if (device_path.empty()) {
    // The image's device handle is created on first need and otherwise kept, so a handle set
    // earlier by a test is used as it is. No device path is installed on it here.
    if (fw.loaded_image.DeviceHandle == nullptr) fw.loaded_image.DeviceHandle = fw.new_handle();
    v->handle = fw.loaded_image.DeviceHandle;
  } else {
    v->handle = fw.new_handle();
    fw.install_protocol(v->handle, u::EFI_DEVICE_PATH_PROTOCOL_GUID, low_path(device_path));
  }
  fw.install_protocol(v->handle, u::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &v->proto);
  return v;
}

fake_text_paths* add_text_paths() {
  auto& fw = fake_firmware::current();
  auto* t = fw.own(std::make_shared<fake_text_paths>());
  t->proto.ConvertTextToDevicePath = convert_text;
  fw.install_protocol(u::EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &t->proto);
  return t;
}

fake_load_file2* add_initrd_load_file2(const std::vector<uint8_t>& bytes) {
  auto& fw = fake_firmware::current();
  auto* lf = fw.own(std::make_shared<fake_load_file2>());
  lf->bytes = bytes;
  lf->proto.LoadFile = load_file;
  lf->handle = fw.new_handle();
  // The device path and LoadFile2 go on the same handle, so a lookup by the initrd media path
  // leads to the handle that also offers the loader.
  fw.install_protocol(lf->handle, u::EFI_DEVICE_PATH_PROTOCOL_GUID,
                      low_path(vendor_node(u::ORVEL_EFI_INITRD_MEDIA_GUID)));
  fw.install_protocol(lf->handle, u::EFI_LOAD_FILE2_PROTOCOL_GUID, &lf->proto);
  return lf;
}

}  // namespace orvel::fake

// Render items, vertex buffers and materials of the viewport stand-in.
#include "platform/max/graphics.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/max/mesh.h"

namespace {
// The number of pending forced failures; each failing Initialize takes one.
std::atomic<int> g_failBuffers{0};
std::atomic<bool> g_failMaterial{false};
std::atomic<long> g_liveBuffers{0};
std::atomic<long> g_liveItems{0};

}  // namespace

namespace MaxSDK {
namespace Graphics {

long ARefObject::Release() {
    long n = --refCount_;
    // n is read before the delete, so nothing of the object is touched once it is freed; any count
    // at or below zero deletes it.
    if (n <= 0) delete this;
    return n;
}

ICustomRenderItem::ICustomRenderItem() {
    ++g_liveItems;
}
ICustomRenderItem::~ICustomRenderItem() {
    --g_liveItems;
}

VertexBufferHandle::Storage::Storage(size_t n) : bytes(n, 0) {
    ++g_liveBuffers;
}
VertexBufferHandle::Storage::~Storage() {
    --g_liveBuffers;
}

bool VertexBufferHandle::Initialize(size_t stride, size_t numVertices, const void* initialData) {
    // Releasing first means any failed call leaves the handle invalid rather than still holding
    // its old buffer.
    Release();
    // The division caps the total at 2^40 bytes without ever forming an overflowing product. For
    // example, stride 12 with 2^37 vertices is refused, because 2^40 / 12 is about 9.2e10, which
    // is below 1.4e11.
    if (stride == 0 || numVertices == 0 || numVertices > (size_t(1) << 40) / stride) return false;
    int pending = g_failBuffers.load();
    // On a lost race, compare_exchange_weak reloads pending and the loop tries again. A count of 2
    // fails the next two calls, and the third goes on.
    while (pending > 0) {
        if (g_failBuffers.compare_exchange_weak(pending, pending - 1)) return false;
    }
    Storage* storage = nullptr;
    try {
        // Storage zero-fills its bytes. On bad_alloc the handle has already been released, so it
        // stays invalid.
        storage = new Storage(stride * numVertices);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (initialData) std::memcpy(storage->bytes.data(), initialData, stride * numVertices);
    // Wrapping the storage sets its reference count to 1, and copies of this handle share it.
    data_ = SharedRecord<Storage>(storage);
    stride_ = stride;
    count_ = numVertices;
    return true;
}

bool VertexColorMaterialHandle::Initialize() {
    // The hook is sampled only here, so a material made earlier keeps its state when the hook
    // changes.
    valid_ = !g_failMaterial.load();
    return valid_;
}

void VertexColorMaterialHandle::Activate(DrawContext& context) {
    if (valid_) context.GetVirtualDevice().OnMaterialActivated();
}

unsigned VertexColorMaterialHandle::GetPassCount(DrawContext&) const {
    // An invalid material reports no passes, so a pass loop draws nothing with it.
    return valid_ ? 1u : 0u;
}

void VertexColorMaterialHandle::ActivatePass(DrawContext&, unsigned) {}

void VertexColorMaterialHandle::PassesFinished(DrawContext& context) {
    if (valid_) context.GetVirtualDevice().OnMaterialFinished();
}

void VertexColorMaterialHandle::Terminate() {}

RenderItemHandle::Impl::~Impl() {
    if (custom) custom->Release();
}

bool CustomRenderItemHandle::Initialize() {
    impl_ = SharedRecord<Impl>(new Impl());
    impl_->kind = CustomItem;
    return true;
}

void CustomRenderItemHandle::SetCustomImplementation(ICustomRenderItem* item) {
    if (!impl_) Initialize();
    // The new item gains its reference before the old one loses its own, so setting the same item
    // again never deletes it.
    if (item) item->AddRef();
    if (impl_->custom) impl_->custom->Release();
    impl_->custom = item;
}

bool IMeshDisplay2::PrepareDisplay(const GenerateMeshRenderItemsContext& context) {
    return context.IsGenerated() && mesh_ != nullptr;
}

bool IMeshDisplay2::GetRenderItems(const GenerateMeshRenderItemsContext& context, UpdateNodeContext&,
                                   IRenderItemContainer& targets) {
    if (!context.IsGenerated() || !mesh_) return false;
    RenderItemHandle item;
    // Each call adds a fresh item that points at the mesh without owning it.
    item.impl_ = SharedRecord<RenderItemHandle::Impl>(new RenderItemHandle::Impl());
    item.impl_->kind = RenderItemHandle::MeshItem;
    item.impl_->mesh = mesh_;
    targets.AddRenderItem(item);
    return true;
}

IMeshDisplay2 GetMeshDisplay2(Mesh& mesh) {
    return IMeshDisplay2(mesh);
}

}  // namespace Graphics
}  // namespace MaxSDK

void pfxGraphicsFailBufferCreations(int count) {
    // Negative counts become 0, which means no forced failures.
    g_failBuffers = count > 0 ? count : 0;
}
void pfxGraphicsFailMaterialInit(bool fail) {
    g_failMaterial = fail;
}
long pfxGraphicsLiveBufferCount() {
    return g_liveBuffers.load();
}
long pfxGraphicsLiveCustomItemCount() {
    return g_liveItems.load();
}

#pragma once
// Host SDK stand-in: the viewport's render items, as the fluid object uses them.
//
// Per node and redraw, the viewport asks an object that hands out `IObjectDisplay2` to prepare
// its display (`PrepareDisplay`) and to add its render items to a container
// (`UpdatePerNodeItems`). An item is a handle: either the mesh item that a mesh's
// `IMeshDisplay2` adds for the object's mesh, or a custom item wrapping an `ICustomRenderItem`
// that the object implements. The viewport then realises every custom item (`Realize`, which
// uploads vertex buffers) and draws it (`Display`) through the draw context's virtual device:
// stream requirements, vertex streams, an index buffer and point, line or triangle list draws.
//
// Decisions of this stand-in:
// - Vertex buffers are host memory owned by shared handles; copying a handle shares the buffer,
//   and the buffer is freed with its last handle. `pfxGraphicsLiveBufferCount` counts them.
// - Custom render items are reference counted (`AddRef` / `Release`); a handle holds one
//   reference for as long as it lives. An item is deleted with its last reference.
// - The mesh item keeps a pointer to the mesh, which the object owns: the viewport draws it at
//   once, within the redraw that asked for it.
// - Tests and the host can make vertex-buffer creation and material initialisation fail
//   (`pfxGraphicsFailBufferCreations`, `pfxGraphicsFailMaterialInit`), as a device out of memory
//   or a lost device would.
// - `IVirtualDevice` is implemented by whoever draws: the host's picture device draws into an
//   image; a test device records the calls.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/max/max_types.h"

class INode;
class Mesh;

namespace MaxSDK {
namespace Graphics {

class DrawContext;
class IVirtualDevice;

// A shared pointer to a counted record (T has a `long refs` member): copies share the record,
// which is deleted with its last pointer. (<memory> cannot be used here: the device-code
// qualifiers of the CPU CUDA runtime, which the fluid object's headers bring in first, clash
// with it.)
template <class T>
class SharedRecord {
public:
    SharedRecord() = default;
    explicit SharedRecord(T* p) : p_(p) {
        if (p_) ++p_->refs;
    }
    SharedRecord(const SharedRecord& o) : p_(o.p_) {
        if (p_) ++p_->refs;
    }
    SharedRecord(SharedRecord&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    SharedRecord& operator=(SharedRecord o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~SharedRecord() { reset(); }
    void reset() {
        if (p_ && --p_->refs == 0) delete p_;
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// ---- reference counting -------------------------------------------------------------------------
class ARefObject {
public:
    virtual ~ARefObject() = default;
    // Returns the new count.
    long AddRef() { return ++refCount_; }
    // Returns the new count; deletes the object at 0.
    long Release();
    long RefCount() const { return refCount_; }

private:
    long refCount_ = 0;
};

// ---- primitives, buffers and streams ------------------------------------------------------------
enum PrimitiveType {
    PrimitivePointList = 0,
    PrimitiveLineList = 1,
    PrimitiveTriangleList = 2,
};

// A vertex buffer: numVertices entries of `stride` bytes.
class VertexBufferHandle {
public:
    // Creates the buffer and copies initialData (numVertices * stride bytes) when given, else
    // zeroes it. False (and an invalid handle) when stride or numVertices is 0 or the creation
    // fails.
    bool Initialize(size_t stride, size_t numVertices, const void* initialData = nullptr);
    bool IsValid() const { return bool(data_); }
    size_t GetVertexStride() const { return stride_; }
    size_t GetNumberOfVertices() const { return count_; }
    // The buffer's bytes, or null for an invalid handle.
    const uint8_t* Data() const { return data_ ? data_->bytes.data() : nullptr; }
    uint8_t* Lock() { return data_ ? data_->bytes.data() : nullptr; }
    void Unlock() {}
    void Release() {
        data_.reset();
        stride_ = count_ = 0;
    }

    // The buffer's memory (counted while alive).
    struct Storage {
        explicit Storage(size_t n);
        ~Storage();
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        std::vector<uint8_t> bytes;
        long refs = 0;
    };

private:
    SharedRecord<Storage> data_;
    size_t stride_ = 0, count_ = 0;
};

class VertexBufferHandleArray {
public:
    void append(const VertexBufferHandle& h) { items_.push_back(h); }
    size_t length() const { return items_.size(); }
    const VertexBufferHandle& operator[](size_t i) const { return items_[i]; }
    VertexBufferHandle& operator[](size_t i) { return items_[i]; }
    void removeAll() { items_.clear(); }

private:
    std::vector<VertexBufferHandle> items_;
};

// An index buffer; the items here draw without one (an empty buffer).
class IndexBufferHandle {
public:
    bool IsValid() const { return false; }
};

enum VertexFieldUsage {
    VertexFieldUsagePosition = 0,
    VertexFieldUsageDiffuse = 1,  // the vertex colour, a packed 0xAARRGGBB word
};
enum VertexFieldType {
    VertexFieldTypeFloat3 = 0,
    VertexFieldTypeColor = 1,
};

// One stream a material needs: its usage, its type and the stream index it is read from.
class MaterialRequiredStreamElement {
public:
    MaterialRequiredStreamElement() = default;
    MaterialRequiredStreamElement(VertexFieldUsage usage, VertexFieldType type, int streamIndex)
        : usage_(usage), type_(type), stream_(streamIndex) {}
    VertexFieldUsage GetUsage() const { return usage_; }
    VertexFieldType GetType() const { return type_; }
    int GetStreamIndex() const { return stream_; }

private:
    VertexFieldUsage usage_ = VertexFieldUsagePosition;
    VertexFieldType type_ = VertexFieldTypeFloat3;
    int stream_ = 0;
};

class MaterialRequiredStreams {
public:
    void AddStream(const MaterialRequiredStreamElement& e) { elements_.push_back(e); }
    size_t GetNumberOfStreams() const { return elements_.size(); }
    const MaterialRequiredStreamElement& GetStreamElement(size_t i) const { return elements_[i]; }
    void Clear() { elements_.clear(); }

private:
    std::vector<MaterialRequiredStreamElement> elements_;
};

// A material that shades every vertex with its colour stream (one pass).
class VertexColorMaterialHandle {
public:
    // False when the device cannot make the material.
    bool Initialize();
    bool IsValid() const { return valid_; }
    void Activate(DrawContext& context);
    unsigned GetPassCount(DrawContext& context) const;
    void ActivatePass(DrawContext& context, unsigned pass);
    void PassesFinished(DrawContext& context);
    void Terminate();

private:
    bool valid_ = false;
};

// ---- the device ----------------------------------------------------------------------------------
// What items draw through. Draw reads the current vertex streams: with the usual two streams,
// stream 0 holds Point3 positions (object space) and stream 1 packed 0xAARRGGBB colours.
class IVirtualDevice {
public:
    virtual ~IVirtualDevice() = default;
    virtual void SetStreamRequirement(const MaterialRequiredStreams& streams) = 0;
    virtual void SetVertexStreams(const VertexBufferHandleArray& buffers) = 0;
    virtual void SetIndexBuffer(const IndexBufferHandle& indices) = 0;
    // Draws primitiveCount primitives of the type from startPrimitive on.
    virtual void Draw(PrimitiveType type, int startPrimitive, int primitiveCount) = 0;
    // Material hooks (the vertex-colour material calls them).
    virtual void OnMaterialActivated() {}
    virtual void OnMaterialFinished() {}
};

// What a render item draws with: the device and the node's object-to-world transform.
class DrawContext {
public:
    explicit DrawContext(IVirtualDevice& device) : device_(&device) {}
    IVirtualDevice& GetVirtualDevice() { return *device_; }
    const Matrix3& GetWorldMatrix() const { return world_; }
    void SetWorldMatrix(const Matrix3& m) { world_ = m; }
    TimeValue GetTime() const { return time_; }
    void SetTime(TimeValue t) { time_ = t; }

private:
    IVirtualDevice* device_;
    Matrix3 world_;
    TimeValue time_ = 0;
};

// ---- render items and containers -------------------------------------------------------------------
// An item an object implements: Realize prepares its buffers, Display draws them.
class ICustomRenderItem : public ARefObject {
public:
    ICustomRenderItem();
    ~ICustomRenderItem() override;
    virtual void Realize(DrawContext& drawContext) = 0;
    virtual void Display(DrawContext& drawContext) = 0;
    virtual size_t GetPrimitiveCount() const = 0;
};

// A render item handle: empty, a mesh item or a custom item.
class RenderItemHandle {
public:
    enum Kind { Empty, MeshItem, CustomItem };
    RenderItemHandle() = default;
    Kind GetKind() const { return impl_ ? impl_->kind : Empty; }
    bool IsValid() const { return GetKind() != Empty; }
    // The mesh of a mesh item, else null.
    const Mesh* GetMesh() const { return impl_ && impl_->kind == MeshItem ? impl_->mesh : nullptr; }
    // The implementation of a custom item, else null.
    ICustomRenderItem* GetCustomImplementation() const {
        return impl_ && impl_->kind == CustomItem ? impl_->custom : nullptr;
    }
    void Release() { impl_.reset(); }

protected:
    struct Impl {
        Kind kind = Empty;
        const Mesh* mesh = nullptr;
        ICustomRenderItem* custom = nullptr;  // one reference held
        long refs = 0;
        ~Impl();
    };
    SharedRecord<Impl> impl_;
    friend class IMeshDisplay2;
};

class CustomRenderItemHandle : public RenderItemHandle {
public:
    // Makes the handle a custom item without an implementation yet.
    bool Initialize();
    // Sets the implementation (taking a reference; the previous one is released).
    void SetCustomImplementation(ICustomRenderItem* item);
};

class IRenderItemContainer {
public:
    virtual ~IRenderItemContainer() = default;
    virtual size_t GetNumberOfRenderItems() const = 0;
    virtual RenderItemHandle GetRenderItem(size_t i) const = 0;
    virtual void AddRenderItem(const RenderItemHandle& item) = 0;
    virtual void ClearAllRenderItems() = 0;
};

// The container the viewport hands to an object for one node.
class RenderItemContainer : public IRenderItemContainer {
public:
    size_t GetNumberOfRenderItems() const override { return items_.size(); }
    RenderItemHandle GetRenderItem(size_t i) const override { return items_[i]; }
    void AddRenderItem(const RenderItemHandle& item) override { items_.push_back(item); }
    void ClearAllRenderItems() override { items_.clear(); }

private:
    std::vector<RenderItemHandle> items_;
};

// ---- contexts -------------------------------------------------------------------------------------
// What the viewport tells an object about one update: the time displayed.
class UpdateDisplayContext {
public:
    explicit UpdateDisplayContext(TimeValue t = 0) : time_(t) {}
    TimeValue GetDisplayTime() const { return time_; }

private:
    TimeValue time_;
};

// The node being updated.
class UpdateNodeContext {
public:
    explicit UpdateNodeContext(INode* node = nullptr) : node_(node) {}
    INode* GetRenderNode() const { return node_; }

private:
    INode* node_;
};

// How a mesh makes its render items (the host's defaults for a display context).
class GenerateMeshRenderItemsContext {
public:
    void GenerateDefaultContext(const UpdateDisplayContext& context) {
        time_ = context.GetDisplayTime();
        generated_ = true;
    }
    bool IsGenerated() const { return generated_; }
    TimeValue GetTime() const { return time_; }

private:
    TimeValue time_ = 0;
    bool generated_ = false;
};

// A mesh's display interface: prepares the mesh and adds its mesh item to a container.
class IMeshDisplay2 {
public:
    explicit IMeshDisplay2(Mesh& mesh) : mesh_(&mesh) {}
    // False when the context was not generated.
    bool PrepareDisplay(const GenerateMeshRenderItemsContext& context);
    // Adds one mesh item for the mesh; false when the context was not generated.
    bool GetRenderItems(const GenerateMeshRenderItemsContext& context, UpdateNodeContext& nodeContext,
                        IRenderItemContainer& targets);

private:
    Mesh* mesh_;
};

// The display interface of a mesh (the stand-in's mesh has no interface table).
IMeshDisplay2 GetMeshDisplay2(Mesh& mesh);

}  // namespace Graphics
}  // namespace MaxSDK

// ---- test and host hooks ----------------------------------------------------------------------------
// The next `count` vertex-buffer creations fail (0 = none fail).
void pfxGraphicsFailBufferCreations(int count);
// Vertex-colour material initialisation fails while `fail` is set.
void pfxGraphicsFailMaterialInit(bool fail);
// Vertex buffers alive now, and custom render items alive now.
long pfxGraphicsLiveBufferCount();
long pfxGraphicsLiveCustomItemCount();

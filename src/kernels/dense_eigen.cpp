#include "kernels/dense_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/log.hpp"
#include "kernels/blas_call.hpp"
#include "kernels/messages.hpp"

namespace zelk::kernels {

std::optional<DenseEigenSolution> dense_symmetric_definite_eigen(DenseMatrix a, DenseMatrix b) {
    const std::size_t order = a.nrows;
    if (a.ncols != order || b.nrows != order || b.ncols != order)
        throw InternalError(messages::kDenseEigenOrders);
    if (order > kDenseEigenMaxOrder) throw InternalError(messages::kDenseEigenOrderTooLarge);
    DenseEigenSolution out;
    if (order == 0) return out;
    const int n = static_cast<int>(order);
    const int itype = 1;  // A x = theta B x
    int info = 0;
    out.values.assign(order, 0.0);

    // The workspace LAPACK asks for, then the solve.
    double work_size = 0.0;
    int iwork_size = 0;
    const int query = -1;
    {
        const detail::ComputingCall call;
        zelk_dsygvd_(&itype, "V", "L", &n, a.data.data(), &n, b.data.data(), &n, out.values.data(), &work_size, &query,
                     &iwork_size, &query, &info, 1, 1);
    }
    if (info != 0) throw InternalError(messages::kDenseEigenWorkspace, info);
    // LAPACK's own minimum (1 + 6 n + 2 n^2) fits an int up to
    // kDenseEigenMaxOrder; a size beyond it (or none) is a query gone wrong,
    // which a cast would turn into an argument LAPACK refuses.
    if (!(work_size <= static_cast<double>(std::numeric_limits<int>::max())) || iwork_size < 0)
        throw InternalError(messages::kDenseEigenWorkspaceRange, work_size, n);
    const int lwork = static_cast<int>(std::ceil(work_size));
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(iwork_size, 1)));
    {
        const detail::ComputingCall call;
        zelk_dsygvd_(&itype, "V", "L", &n, a.data.data(), &n, b.data.data(), &n, out.values.data(), work.data(), &lwork,
                     iwork.data(), &iwork_size, &info, 1, 1);
    }
    if (info > n) return std::nullopt;  // the leading minor info - n of B is not positive definite
    if (info != 0) {
        if (info < 0) throw InternalError(messages::kDenseEigenArgument, -info);
        throw Error(messages::kDenseEigenNotConverged, info);
    }
    out.vectors = std::move(a);
    return out;
}

}  // namespace zelk::kernels

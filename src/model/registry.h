#ifndef VROX_MODEL_REGISTRY_H
#define VROX_MODEL_REGISTRY_H

// Keyword registries. Every choice of the library (inference method, observation
// distribution, link, gain, transfer, lag, system equation, state error, prior
// family, parameter name, discount type) is made by a keyword that a registry
// maps to a small enumeration code. The global registries are filled once when
// the library is loaded and only read afterwards.

#include <map>
#include <string>

namespace AVAIL {
enum Algo { lba = 0, smc = 1, tfs = 2, ffbs = 3, mcs = 4, pl = 5, mcmc = 6, hva = 8 };
enum Loss { l1 = 0, l2 = 1 };
enum Param {
    W = 0, seas = 1, rho = 2, kappa = 3, r = 4, mu = 5, sd = 6, discount_factor = 7,
    num_backward = 8, learning_rate = 9, step_size = 10, k = 11, lag_par1 = 13,
    lag_par2 = 14, zintercept = 15, zzcoef = 16
};
enum Dist {
    lognorm = 0, nbinomm = 1, nbinomp = 2, poisson = 3, gaussian = 4, invgamma = 5,
    gamma = 6, beta = 7, halfcauchy = 8, halft = 9, halfnormal = 10, uniform = 11,
    constant = 12
};
// Gain functions.
enum Func { identity = 0, exponential = 1, softplus = 2, ramp = 3, logistic = 4 };

typedef std::map<std::string, Algo> AlgoMap;
typedef std::map<std::string, Loss> LossMap;
typedef std::map<std::string, Param> ParamMap;
typedef std::map<std::string, Dist> DistMap;
typedef std::map<std::string, Func> FuncMap;

extern AlgoMap algo_list;
extern LossMap loss_list;
extern ParamMap static_param_list;
extern ParamMap tuning_param_list;
extern DistMap dist_list;

AlgoMap map_algorithm();
LossMap map_loss_func();
ParamMap map_static_param();
ParamMap map_tuning_param();
DistMap map_dist();

// Fills the twelve global registries, in the order the library defines.
void fill_registries();

// Component lookup: a registered keyword yields its code, an unregistered one
// code 0. The keyword is used exactly as given, and the registry is never
// changed by a miss.
template <typename Map>
inline typename Map::mapped_type lookup(const Map &reg, const std::string &key) {
    typename Map::const_iterator it = reg.find(key);
    if (it == reg.end()) return static_cast<typename Map::mapped_type>(0);
    return it->second;
}
} // namespace AVAIL

namespace LinkFunc {
enum Func { identity = 0, exponential = 1, logistic = 2 };
typedef std::map<std::string, Func> FuncMap;
extern FuncMap link_list;
FuncMap map_link_func();
} // namespace LinkFunc

namespace GainFunc {
extern AVAIL::FuncMap gain_list;
AVAIL::FuncMap map_gain_func();
} // namespace GainFunc

namespace TransFunc {
enum Transfer { sliding = 0, iterative = 1 };
typedef std::map<std::string, Transfer> TransMap;
extern TransMap trans_list;
TransMap map_trans_func();
} // namespace TransFunc

namespace SysEq {
enum Evolution { identity = 0, shift = 1, nbinom = 2 };
typedef std::map<std::string, Evolution> SysMap;
extern SysMap sys_list;
SysMap map_sys_eq();
} // namespace SysEq

namespace LBA {
enum DiscountType { all_elems = 0, all_lag_elems = 1, first_elem = 2 };
typedef std::map<std::string, DiscountType> DiscountMap;
// Built afresh on every use; never kept.
DiscountMap map_discount_type();
} // namespace LBA

// The observation, lag and state-error registries belong to their records
// (ObsDist::obs_list, LagDist::lag_list, ErrDist::err_list), declared in
// model/dist.h and filled by fill_registries().

#endif

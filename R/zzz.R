# autoplot() methods for ggplot2's generic, registered without making ggplot2
# a dependency: now if ggplot2 is loaded, otherwise when it loads.
.onLoad <- function(libname, pkgname) {
  for (cls in c("vrox_rt", "vrox_forecast", "vrox_rt_many", "vrox_forecast_many"))
    register_s3_later("ggplot2", "autoplot", cls, get(paste0("autoplot.", cls), envir = asNamespace(pkgname)))
  invisible()
}

register_s3_later <- function(pkg, generic, class, method) {
  force(pkg); force(generic); force(class); force(method)
  register <- function(...) {
    ns <- asNamespace(pkg)
    if (exists(generic, envir = ns)) registerS3method(generic, class, method, envir = ns)
  }
  if (isNamespaceLoaded(pkg)) register()
  setHook(packageEvent(pkg, "onLoad"), register)
  invisible()
}

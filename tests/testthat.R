library(testthat)
library(vrox)
test_check("vrox")

library(testthat)
library(Quenmark)

test_check("Quenmark")

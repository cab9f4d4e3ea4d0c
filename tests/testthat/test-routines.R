# The package's .Call routines as R sees them: one table, in a fixed order,
# with fixed argument counts, and no lookup of symbols outside it.

routine_table <- c(
  Quenmark_lkj_cholesky_from_u = 2L,
  Quenmark_lkj_cholesky_from_u_ordered = 3L,
  Quenmark_lkj_log_prior_u = 2L,
  Quenmark_moment_d = 5L,
  Quenmark_moment_p = 6L,
  Quenmark_moment_q = 6L,
  Quenmark_moment_r = 4L,
  Quenmark_invmoment_d = 6L,
  Quenmark_invmoment_p = 7L,
  Quenmark_invmoment_q = 7L,
  Quenmark_invmoment_r = 5L,
  Quenmark_nonlocal_log_interval_mass = 7L,
  Quenmark_nonlocal_truncated_quantile = 8L,
  Quenmark_invgamma_d = 4L,
  Quenmark_invgamma_p = 5L,
  Quenmark_invgamma_q = 5L,
  Quenmark_invgamma_r = 3L,
  Quenmark_structured_cholesky = 3L,
  Quenmark_draw_fingerprint = 1L,
  Quenmark_native_range_environment = 0L,
  Quenmark_decimal_read = 1L,
  Quenmark_prepare_finite_readout = 0L,
  Quenmark_jags_threads = 2L,
  Quenmark_gate_declarations = 1L,
  Quenmark_moment_d_recycled = 5L,
  Quenmark_moment_p_recycled = 6L,
  Quenmark_moment_q_recycled = 6L,
  Quenmark_moment_r_recycled = 4L,
  Quenmark_invmoment_d_recycled = 6L,
  Quenmark_invmoment_p_recycled = 7L,
  Quenmark_invmoment_q_recycled = 7L,
  Quenmark_invmoment_r_recycled = 5L,
  Quenmark_invgamma_d_recycled = 4L,
  Quenmark_invgamma_p_recycled = 5L,
  Quenmark_invgamma_q_recycled = 5L,
  Quenmark_invgamma_r_recycled = 3L,
  Quenmark_divert_output = 2L,
  Quenmark_convergence_statistics = 2L,
  Quenmark_block_declarations = 1L,
  Quenmark_mnorm_chol_d = 4L,
  Quenmark_mnorm_chol_r = 3L,
  Quenmark_marker_declarations = 1L,
  Quenmark_finite_declarations = 1L
)

test_that("only .Call routines are registered, in table order, with their argument counts", {
  routines <- getDLLRegisteredRoutines("Quenmark")
  expect_identical(lengths(routines)[c(".C", ".Fortran", ".External")],
                   c(.C = 0L, .Fortran = 0L, .External = 0L))
  calls <- routines$.Call
  registered <- vapply(calls, function(routine) as.integer(routine$numParameters), 0L)
  names(registered) <- vapply(calls, function(routine) routine$name, "")
  # The finite readout's preparation joins the table where its row stands.
  required <- setdiff(names(routine_table), "Quenmark_prepare_finite_readout")
  expect_true(all(required %in% names(registered)))
  expect_identical(registered, routine_table[names(routine_table) %in% names(registered)])
})

test_that("the reports on a compiled model read only a model rjags compiled", {
  reports <- c("Quenmark_gate_declarations", "Quenmark_block_declarations",
               "Quenmark_marker_declarations", "Quenmark_finite_declarations")
  for (routine in reports) {
    for (bad in list(NULL, 1, "model", new.env())) {
      expect_error(.Call(routine, bad, PACKAGE = "Quenmark"),
                   "'model' must be a model compiled by rjags.", fixed = TRUE)
    }
  }
})

test_that("routines are found through the table only", {
  expect_identical(.Call("Quenmark_draw_fingerprint", c(1, 2, 3), PACKAGE = "Quenmark"),
                   c(3, 0, 6, 14, 6, 14))
  # R_init_Quenmark is exported from the library but is no table entry.
  expect_false(unclass(getLoadedDLLs()[["Quenmark"]])$dynamicLookup)
  expect_false(is.loaded("R_init_Quenmark", PACKAGE = "Quenmark"))
})

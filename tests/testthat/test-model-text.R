# The one reader of a model's JAGS text, for the layouts JAGS reads and
# R's parser alone would not.

test_that("the model text is read as JAGS reads it", {
  relations <- function(text) {
    vapply(Quenmark:::read_model(text)$relations, Quenmark:::expression_text, "")
  }
  cases <- list(
    list("model { mu ~ dnorm(0, 1) # nu ~ dnorm(0, 1)\n }", "mu ~ dnorm(0, 1)"),
    list("model { a ~ dnorm(0, 1) /* c ~ dnorm(0, 1) */ }", "a ~ dnorm(0, 1)"),
    list("model { a ~ dnorm(0, 1) b ~ dnorm(a, 1) }", c("a ~ dnorm(0, 1)", "b ~ dnorm(a, 1)")),
    list("model { for (i in 1:2) { y[i] ~ dnorm(m, 1) } m ~ dnorm(0, 1) }",
         c("y[i] ~ dnorm(m, 1)", "m ~ dnorm(0, 1)")),
    list("model { y ~ dnorm(0, 1) T(0, ) z ~ dnorm(0, 1) T(, y) }",
         c("y ~ dnorm(0, 1)", "z ~ dnorm(0, 1)")),
    list("model { for (i in 1:2) for (j in 1:3) w[i, j] ~ dnorm(0, 1) v <- w[1, 1] }",
         c("w[i, j] ~ dnorm(0, 1)", "v <- w[1, 1]")),
    list("data { n <- length(y) }\nmodel { y[1] ~ dnorm(0, 1) }", "y[1] ~ dnorm(0, 1)"),
    list("var y[2];\nmodel { y[1:2] ~ ddirch(a[]) }", "y[1:2] ~ ddirch(a[])"),
    # A statement may run over lines, on either side of its operator.
    list("model { m <- a +\n b\n n <- a\n * b }", c("m <- a + b", "n <- a * b")),
    list("model { y ~ dnorm(0, 1) @ }", character(0)))
  for (case in cases) expect_identical(relations(case[[1]]), case[[2]], label = case[[1]])

  # The searchable text keeps every position, with the comments and the
  # data block blanked.
  text <- "data { n <- 2 }\nmodel { y ~ dnorm(0, 1) # y ~ dt(0, 1, 1)\n}"
  code <- Quenmark:::read_model(text)$code
  expect_identical(nchar(code), nchar(text))
  expect_identical(gsub("[[:space:]]+", " ", code), " model { y ~ dnorm(0, 1) }")

  node <- function(expr, env = list()) Quenmark:::node_name(expr, env)
  expect_identical(node(quote(b[j, 2]), list(j = 3)), "b[3,2]")
  expect_identical(node(quote(k)), "k")
  for (e in list(quote(b[j]), quote(b[1:2]), quote(b[]), quote(2 * b))) expect_null(node(e))
})

test_that("a wildcard monitor and the declarations see the model, not its comments or layout", {
  # Two statements on a line, and a marker after a loop's closing brace:
  # the block marker on theta is still judged.
  model <- "model {
    # thetas ~ dnorm(0, 1)
    theta ~ dnorm(0, 1) beta ~ dnorm(0, 1)
    for (i in 1:3) { y[i] ~ dnorm(theta + beta, 1) } zt ~ dqm_block(theta, 2)
  }"
  fit <- unconverged_ok(qm_jags(model, list(y = c(0.1, 0.5, 0.3), zt = 0),
                                monitor = "theta*", n.chains = 1, n.adapt = 0, n.burnin = 0,
                                n.iter = 5, cluster = FALSE, seed = 1, quiet = TRUE))
  expect_identical(coda::varnames(fit$samples), "theta")
  d <- fit$declarations
  expect_identical(d$node[d$declaration == "dqm_block"], "theta")
})
